// Type declarations of the <vyx-player> element: its properties, methods and events, and the
// attributes it takes (for JSX and template checkers).

/** A paint of the player: the player's clock in ms, the picture's size, whether it is a repaint of the element's own or the start picture. */
export interface VyxPaintDetail {
    time: number;
    width: number;
    height: number;
    repaint: boolean;
    start: boolean;
    /** Only while `paintPixels` is true: the picture's RGBA bytes, rows from the top (width x height x 4). */
    pixels?: Uint8ClampedArray;
}

/** As <video>'s getVideoPlaybackQuality(): the movie's pictures painted since the load, and those never on the screen. */
export interface VyxPlaybackQuality {
    creationTime: number;
    totalVideoFrames: number;
    droppedVideoFrames: number;
    corruptedVideoFrames: number;
}

/** Sound samples as the decoder hands them on: 16-bit mono at 22,050 Hz. */
export interface VyxSoundDetail {
    time: number;
    samples: Int16Array;
}

export interface VyxPlayerEventMap extends HTMLElementEventMap {
    play: Event;
    playing: Event;
    pause: Event;
    waiting: Event;
    ended: Event;
    timeupdate: Event;
    durationchange: Event;
    loadedmetadata: Event;
    /** The stream's bytes so far (loaded, total: its Content-Length, 0 when unknown). */
    progress: ProgressEvent;
    volumechange: Event;
    error: ErrorEvent;
    vyxpaint: CustomEvent<VyxPaintDetail>;
    vyxsound: CustomEvent<VyxSoundDetail>;
}

export declare class VyxPlayer extends HTMLElement {
    /** The movie's URL (the src attribute). */
    src: string;
    /** Shows the control bar: play/pause, mute, what has loaded and played, full screen. */
    controls: boolean;
    /** An image shown until the movie's first picture. */
    poster: string;
    /** Plays the movie again and again (the embed parameter "repeat"); read at each load. */
    loop: boolean;
    /** "auto" loads and plays; "metadata" fetches only the header until play(); "none" nothing until play(). */
    preload: 'none' | 'metadata' | 'auto';
    /** "lazy": nothing is fetched until the element nears the viewport. */
    loading: 'lazy' | 'eager';
    muted: boolean;
    /** 0 to 1; outside it, setting throws an IndexSizeError. */
    volume: number;
    readonly paused: boolean;
    /** The position in seconds. */
    readonly currentTime: number;
    /** The length in seconds: from the header's frame count and "fps" (NaN before), the time played once ended. */
    readonly duration: number;
    /** 0 nothing, 1 the header, 2 a picture (waiting for data), 3 playing with more to come, 4 all loaded. */
    readonly readyState: 0 | 1 | 2 | 3 | 4;
    /** What went wrong, once an error has been fired. */
    readonly error: {message: string} | null;
    /** The player's clock: ms since it started. */
    readonly clock: number;
    /** Where the browser can, handed over to the player's worker (transferControlToOffscreen): its pixels
     * reach it a frame after each "vyxpaint", and it takes no context of the page's. */
    readonly canvas: HTMLCanvasElement;
    /** Every "vyxpaint" also carries the picture's pixels (detail.pixels); false by default. */
    paintPixels: boolean;
    getVideoPlaybackQuality(): VyxPlaybackQuality;
    play(): Promise<void>;
    pause(): void;
    addEventListener<K extends keyof VyxPlayerEventMap>(type: K,
        listener: (this: VyxPlayer, ev: VyxPlayerEventMap[K]) => unknown,
        options?: boolean | AddEventListenerOptions): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject,
        options?: boolean | AddEventListenerOptions): void;
    removeEventListener<K extends keyof VyxPlayerEventMap>(type: K,
        listener: (this: VyxPlayer, ev: VyxPlayerEventMap[K]) => unknown,
        options?: boolean | EventListenerOptions): void;
    removeEventListener(type: string, listener: EventListenerOrEventListenerObject,
        options?: boolean | EventListenerOptions): void;
}

/** The element's attributes: its own and the embed parameters, as strings (a name alone is ""). */
export interface VyxPlayerAttributes {
    src?: string;
    width?: string | number;
    height?: string | number;
    alt?: string;
    poster?: string;
    controls?: boolean | '';
    loop?: boolean | '';
    preload?: 'none' | 'metadata' | 'auto' | '';
    loading?: 'lazy' | 'eager';
    muted?: boolean | '';
    volume?: string | number;
    keepplaying?: boolean | '';
    fps?: string | number;
    skipframes?: boolean | '';
    nolpf?: boolean | '';
    nosound?: boolean | '';
    nomidi?: boolean | '';
    aspect?: string | number;
    snr?: string | number;
    datarate?: string | number;
    waitdata?: string | number;
    repeat?: boolean | '';
    nostartpict?: boolean | '';
    showfirstframe?: boolean | '';
    startpaused?: string | number | boolean;
}

declare global {
    interface HTMLElementTagNameMap {
        'vyx-player': VyxPlayer;
    }
    interface Window {
        /** The upgrade of old <embed>/<object> pages (vyx-embed.js): upgrades `root`, returns the new players. */
        vyxEmbedUpgrade?: (root?: Document | Element) => VyxPlayer[];
        /** Where the element finds its files when imported as a module. */
        vyxPlayerFiles?: {script?: string; wasm?: string; mpeg?: string; synth?: string; synthPage?: string;
            synthEngine?: string; synthProcessor?: string; soundFont?: string};
    }
}
