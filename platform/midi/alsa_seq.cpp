/*
 * Plays MIDI on the ALSA sequencer: incoming bytes are cut into single messages, and play()
 * encodes each as a sequencer event and sends it to whatever is subscribed to the client's own
 * port. The base class calls the device methods under its lock and, apart from openDevice(), only
 * after a successful open, so they use the handles unchecked. A null pointer or a port of -1 means
 * not acquired, which lets closeDevice() also clean up a half-finished open.
 */
#include "platform/midi/alsa_seq.h"

#include <alsa/asoundlib.h>

#include <utility>

namespace vyx::platform {

namespace {

// The encoder's buffer: the longest message the MIDI thread sends is 103 bytes, 104 as
// system-exclusive data with its closing 0xF7.
constexpr size_t ENCODER_BYTES = 256;

}  // namespace

AlsaSeqMidiOutput::AlsaSeqMidiOutput(std::string port) : port_(std::move(port)) {}

// The close has to run here: by the time the base destructor runs, the overrides and handles it
// needs are gone.
AlsaSeqMidiOutput::~AlsaSeqMidiOutput() { close(); }

bool AlsaSeqMidiOutput::openDevice() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        seq_ = nullptr;
        return false;
    }
    snd_seq_addr_t address;
    bool ok = snd_seq_set_client_name(seq_, "vyx player") >= 0 &&
              snd_seq_parse_address(seq_, &address, port_.c_str()) >= 0;
    if (ok) {
        outPort_ = snd_seq_create_simple_port(
            seq_, "music", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        ok = outPort_ >= 0 &&
             snd_seq_connect_to(seq_, outPort_, address.client, address.port) >= 0 &&
             snd_midi_event_new(ENCODER_BYTES, &encoder_) >= 0;
    }
    if (!ok) {
        closeDevice();
        return false;
    }
    snd_midi_event_no_status(encoder_, 1);
    return true;
}

void AlsaSeqMidiOutput::shortMessage(uint32_t message) {
    uint8_t bytes[3];
    const int length = unpackMidiShort(message, bytes);
    splitMidiMessages(bytes, uint32_t(length),
                      [this](const uint8_t* m, uint32_t n) { play(m, n); });
}

void AlsaSeqMidiOutput::longMessage(const uint8_t* bytes, uint32_t length) {
    splitMidiMessages(bytes, length, [this](const uint8_t* m, uint32_t n) { play(m, n); });
}

void AlsaSeqMidiOutput::play(const uint8_t* message, uint32_t length) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    // Drops whatever an earlier call left half encoded, so each message starts from its own status
    // byte.
    snd_midi_event_reset_encode(encoder_);
    if (snd_midi_event_encode(encoder_, message, long(length), &event) <= 0 ||
        event.type == SND_SEQ_EVENT_NONE)
        return;
    snd_seq_ev_set_source(&event, outPort_);
    // Addressing the subscribers, not a fixed destination, makes the event follow the connection
    // made in openDevice().
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    snd_seq_event_output_direct(seq_, &event);
}

void AlsaSeqMidiOutput::resetDevice() {
    for (uint8_t channel = 0; channel < 16; ++channel) {
        // Both are control changes; on channel 9 they are B9 78 00 and B9 7B 00.
        const uint8_t soundOff[] = {uint8_t(0xB0 | channel), 120, 0};
        const uint8_t notesOff[] = {uint8_t(0xB0 | channel), 123, 0};
        play(soundOff, sizeof soundOff);
        play(notesOff, sizeof notesOff);
    }
    snd_seq_drain_output(seq_);
}

void AlsaSeqMidiOutput::closeDevice() {
    if (encoder_) snd_midi_event_free(encoder_);
    if (seq_) snd_seq_close(seq_);
    encoder_ = nullptr;
    seq_ = nullptr;
    outPort_ = -1;
}

}  // namespace vyx::platform
