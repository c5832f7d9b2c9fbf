// The web player's test movies and cases. Each case is played twice: by the plug-in under
// `vyxplay --headless --record` (with the same embed parameters, clicks and stop time) and by
// <vyx-player> in Chromium; the page checks that the canvas shows the same pictures at the same
// times. `shown` is the size of the pictures the player paints (twice the movie's without
// "nolpf"), which is also the element's size, so that picture pixels map to canvas pixels one
// to one (a shown size other than the start picture's 64 x 64). Parameters are [name, value] pairs in their order; a null value is a parameter given by
// its name alone. `embed` cases are written as an old <embed> or <object> and upgraded by
// vyx-embed.js; `upgraded` is then the attributes the <vyx-player> gets, when not the parameters.
export const MOVIES = [
    // I frames, optimised palette.
    {name: 'k96.vyx', width: 96, height: 64, frames: 90},
    // K frames only, fixed palette.
    {name: 'p64.vyx', width: 64, height: 64, frames: 60, tavpack: ['--no-iframes', '--fixed-palette']},
    // tavpack's header counts the source images, more than the frames the movie holds, so that the
    // player never reaches the movie's last frame and waits for more at its end. This one's header
    // is made to count 7 frames of its 12: the player ends (or repeats) it at the seventh.
    {name: 'r64.vyx', width: 64, height: 64, frames: 12, tavpack: ['--source-fps', '5', '--dest-fps', '10'],
     frameCount: 7},
    // The same frames as tavpack writes them: the movie ends (or repeats) at the stream's end.
    {name: 't64.vyx', width: 64, height: 64, frames: 12, tavpack: ['--source-fps', '5', '--dest-fps', '10']},
    // A wider movie stored at 10 frames per second.
    {name: 'w160.vyx', width: 160, height: 96, frames: 45, tavpack: ['--dest-fps', '20']},
    // With sound, [base movie, tag, repetition factor, coded bytes per chunk]: one movie for each
    // sample coding and for speech.
    {name: 'sound-delta.vyx', sound: ['k96.vyx', 0x02, 1, 3000]},
    {name: 'sound-nibble.vyx', sound: ['k96.vyx', 0x03, 2, 1500]},
    {name: 'sound-2bit.vyx', sound: ['w160.vyx', 0x04, 1, 1000]},
    {name: 'sound-1bit.vyx', sound: ['p64.vyx', 0x05, 3, 300]},
    {name: 'sound-speech.vyx', sound: ['k96.vyx', 0x06, 0, 100]},
    // MPEG audio: a WAV of tones made by the test, coded as MP3 by vyxmux into a copy of the base.
    {name: 'sound-mpeg.vyx', mpeg: 'k96.vyx'},
    // MPEG audio whose first frame header has the reserved sampling frequency: not played.
    {name: 'sound-mpeg-reserved.vyx', sound: ['p64.vyx', 0x08, 0, 400], start: [0xFF, 0xFB, 0x9C, 0x00]},
    // Music: MIDI_TRACK cut into MIDI chunks before the base's first frames.
    {name: 'music.vyx', midi: 'p64.vyx'},
    // For measuring the decoding speed only.
    {name: 'big.vyx', width: 320, height: 256, frames: 120},
    // For the speed against the native player: 300 stored pictures (60 source frames given five
    // times, every frame stored) at the two sizes of the speed table.
    {name: 'speed320.vyx', width: 320, height: 256, frames: 60, loops: 5, tavpack: ['--dest-fps', '60']},
    {name: 'speed640.vyx', width: 640, height: 480, frames: 60, loops: 5, tavpack: ['--dest-fps', '60']},
    // The header and a few bytes of k96.vyx: the movie ends before its first picture.
    {name: 'cut.vyx', cut: ['k96.vyx', 800]},
    {name: 'notmovie.vyx', text: '<html><body>This is a web page, not a movie.</body></html>\n'},
];

// The music of music.vyx: a file's header chunk, then one track of [delta time, event bytes],
// delta times in units of 2/3 ms; `sent` is what the player sends (the events with their
// running status filled in; no meta events, nor the system-exclusive event of more than 100
// bytes), each at the first millisecond t of the player's clock with t + t / 2 at least the sum of
// the delta times so far.
const LONG_EXCLUSIVE = [0xF0, 0x00, 0x81, 0x00, ...Array.from({length: 128}, (_, i) => i)];
export const MIDI_TRACK = [
    [900, [0xC0, 0x05]],
    [0, [0x90, 0x3C, 0x64]],
    [300, [0x3E, 0x64]],
    [0, [0xFF, 0x01, 0x04, 0x61, 0x62, 0x63, 0x64]],
    [600, [0x80, 0x3C, 0x00]],
    [1, [0x3E, 0x00]],
    [300, LONG_EXCLUSIVE],
    [150, [0xE0, 0x00, 0x40]],
    [1500, [0xD0, 0x40]],
    [0, [0x41]],
    [0, [0xFF, 0x2F, 0x00]],
];
export const MIDI_SENT = [
    [900, [0xC0, 0x05]],
    [900, [0x90, 0x3C, 0x64]],
    [1200, [0x90, 0x3E, 0x64]],
    [1800, [0x80, 0x3C, 0x00]],
    [1801, [0x80, 0x3E, 0x00]],
    [2251, [0xE0, 0x00, 0x40]],
    [3751, [0xD0, 0x40]],
    [3751, [0xD0, 0x41]],
];

export const CASES = [
    {name: 'defaults', movie: 'k96.vyx', params: [], shown: [192, 128], expect: 'ended'},
    {name: 'nolpf-fps20-snr0', movie: 'k96.vyx', params: [['nolpf', null], ['fps', '20'], ['snr', '0']],
     shown: [96, 64], expect: 'ended'},
    {name: 'fixed-palette-fps15-snr300', movie: 'p64.vyx', params: [['FPS', '15'], ['snr', '300']],
     shown: [128, 128], expect: 'ended'},
    {name: 'startpaused-click', movie: 'w160.vyx', params: [['startpaused', '0'], ['fps', '12']],
     shown: [320, 192], clicks: [600], expect: 'ended'},
    {name: 'pause-resume', movie: 'k96.vyx', params: [['fps', '8']], shown: [192, 128],
     clicks: [700, 1500], expect: 'ended'},
    {name: 'showfirstframe-click', movie: 'p64.vyx', params: [['showfirstframe', null], ['snr', '3']],
     shown: [128, 128], clicks: [900], expect: 'ended'},
    {name: 'last-frame', movie: 'r64.vyx', params: [['fps', '20']], shown: [128, 128], expect: 'ended'},
    {name: 'repeat-last-frame', movie: 'r64.vyx', params: [['fps', '20'], ['repeat', null], ['snr', '0']],
     shown: [128, 128], until: 3300},
    {name: 'stream-end', movie: 't64.vyx', params: [['fps', '20']], shown: [128, 128], expect: 'ended'},
    {name: 'repeat', movie: 't64.vyx', params: [['fps', '20'], ['repeat', null], ['snr', '0']],
     shown: [128, 128], until: 3300},
    {name: 'waitdata-datarate', movie: 'w160.vyx', params: [['waitdata', '3000'], ['datarate', '-350']],
     shown: [320, 192], expect: 'ended'},
    // A slow network: the movie arrives at `rate` bytes per second (vyxplay --rate, and the test
    // server's ?rate=), and the data-rate pre-roll waits for it.
    {name: 'slow-stream', movie: 'w160.vyx', params: [['datarate', '3000'], ['fps', '12']], shown: [320, 192],
     rate: 8000, expect: 'ended'},
    // Pages written for the plug-in, upgraded by vyx-embed.js.
    {name: 'old-embed', movie: 'k96.vyx', params: [['nolpf', null], ['fps', '20'], ['snr', '0']],
     shown: [96, 64], expect: 'ended', embed: 'embed'},
    {name: 'old-object', movie: 'p64.vyx', params: [['fps', '15'], ['SNR', '300'], ['skipframes', null],
     ['skipframes', null]], shown: [128, 128], expect: 'ended', embed: 'object',
     upgraded: [['fps', '15'], ['snr', '300']]},  // "skipframes" given twice cancels itself
    // Sound: the samples that reach Web Audio equal those the plug-in queued on its wave output.
    {name: 'sound-delta', movie: 'sound-delta.vyx', params: [], shown: [192, 128], expect: 'ended', sound: true},
    {name: 'sound-nibble', movie: 'sound-nibble.vyx', params: [['fps', '14']], shown: [192, 128],
     expect: 'ended', sound: true},
    {name: 'sound-2bit', movie: 'sound-2bit.vyx', params: [['nolpf', null]], shown: [160, 96],
     expect: 'ended', sound: true},
    {name: 'sound-1bit', movie: 'sound-1bit.vyx', params: [['fps', '16']], shown: [128, 128],
     expect: 'ended', sound: true},
    {name: 'sound-speech', movie: 'sound-speech.vyx', params: [], shown: [192, 128], expect: 'ended',
     sound: true},
    // MPEG audio, decoded in the page by vyx-mpeg.wasm, which no case before this one loads:
    // the samples against `vyxdec sound` (the native libmpg123 may take its processor's own
    // routines, whose rounding differs from the generic code's: each sample within 1, at most 1 %
    // of them different).
    {name: 'sound-mpeg-reserved', movie: 'sound-mpeg-reserved.vyx', params: [['fps', '20']], shown: [128, 128],
     expect: 'ended', sound: 'mpeg', silent: true},
    {name: 'sound-mpeg', movie: 'sound-mpeg.vyx', params: [['fps', '14']], shown: [192, 128],
     expect: 'ended', sound: 'mpeg'},
    // Music through a stand-in for Web MIDI that keeps what is sent and when; with "nomidi" no
    // access is asked for, and a page without MIDI access plays the music on the synthesiser.
    {name: 'music', movie: 'music.vyx', params: [['fps', '20']], shown: [128, 128], expect: 'ended',
     midi: 'granted', midiSent: MIDI_SENT},
    {name: 'music-nomidi', movie: 'music.vyx', params: [['fps', '20'], ['nomidi', null]], shown: [128, 128],
     expect: 'ended', midi: 'granted'},
    {name: 'music-no-access', movie: 'music.vyx', params: [['fps', '20']], shown: [128, 128],
     expect: 'ended', midi: 'denied', midiSent: MIDI_SENT},
    // The browser's question about MIDI access is never answered: the synthesiser plays it.
    {name: 'music-unanswered', movie: 'music.vyx', params: [['fps', '20']], shown: [128, 128],
     expect: 'ended', midi: 'unanswered', midiSent: MIDI_SENT},
    {name: 'nosound', movie: 'sound-delta.vyx', params: [['nosound', null]], shown: [192, 128],
     expect: 'ended', sound: true},
    {name: 'not-a-movie', movie: 'notmovie.vyx', params: [], shown: [64, 64], expect: 'error'},
];
