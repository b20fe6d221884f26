#!/usr/bin/python3
"""Composes and renders the launcher's theme tune, then encodes it as the page plays it: MPEG-1
Layer III at 48 kHz, stereo, variable bit rate (lame), behind an ID3v2.4 tag of our own.

The tune is 64 bars in D major at 100 beats a minute (about 2 min 34 s): an intro, a theme, a
rising second theme, a quiet bridge, the theme again and a short close. It fades to silence in its
last moments and starts from silence, so the page's loop has no click at the seam.

    tools/artwork/make_tune.py
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUTPUT = os.path.join(ROOT, "ui", "public", "music", "theme.mp3")
RATE = 48000
BPM = 100
BEAT = 60.0 / BPM
BAR = 4 * BEAT

NOTE_INDEX = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def midi(name):
    """'F#5' -> 78."""
    letter, rest = name[0], name[1:]
    shift = 0
    while rest and rest[0] in "#b":
        shift += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + NOTE_INDEX[letter] + shift


def hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


CHORDS = {  # root and the chord's tones, as pitch classes over the root
    "D": ("D", [0, 4, 7]), "A": ("A", [0, 4, 7]), "Bm": ("B", [0, 3, 7]), "F#m": ("F#", [0, 3, 7]),
    "G": ("G", [0, 4, 7]), "Em": ("E", [0, 3, 7]),
}

INTRO = ["D", "Bm", "G", "A"]
THEME = ["D", "A", "Bm", "F#m", "G", "D", "G", "A", "D", "A", "Bm", "F#m", "G", "D", "A", "D"]
RISING = ["Bm", "G", "D", "A", "Bm", "G", "Em", "A", "G", "A", "F#m", "Bm", "Em", "G", "A", "A"]
BRIDGE = ["Em", "A", "D", "Bm", "Em", "F#m", "G", "A"]
CLOSE = ["G", "A", "D", "D"]
PROGRESSION = INTRO + THEME + RISING + BRIDGE + THEME + CLOSE

# Melodies: per bar a list of (note, beats); None is a rest.
THEME_TUNE = [
    [("A4", 1), ("D5", 1), ("E5", 1), ("F#5", 1)],
    [("E5", 1.5), ("C#5", 0.5), ("A4", 2)],
    [("B4", 1), ("D5", 1), ("F#5", 1), ("B5", 1)],
    [("A5", 1.5), ("F#5", 0.5), ("C#5", 2)],
    [("D5", 1), ("G5", 1), ("F#5", 1), ("E5", 1)],
    [("F#5", 1.5), ("E5", 0.5), ("D5", 2)],
    [("B4", 1), ("D5", 1), ("G5", 1), ("F#5", 0.5), ("E5", 0.5)],
    [("E5", 3), (None, 1)],
    [("A4", 1), ("D5", 1), ("E5", 1), ("F#5", 1)],
    [("E5", 1.5), ("C#5", 0.5), ("A4", 2)],
    [("B4", 1), ("D5", 1), ("F#5", 1), ("B5", 1)],
    [("A5", 1.5), ("F#5", 0.5), ("C#5", 2)],
    [("D5", 1), ("G5", 1), ("B5", 1), ("A5", 1)],
    [("F#5", 1.5), ("E5", 0.5), ("D5", 2)],
    [("E5", 1), ("F#5", 1), ("G5", 1), ("C#5", 1)],
    [("D5", 3), (None, 1)],
]
RISING_TUNE = [
    [("F#5", 2), ("B5", 1), ("A5", 1)],
    [("G5", 1.5), ("F#5", 0.5), ("D5", 2)],
    [("F#5", 1), ("A5", 1), ("D6", 1), ("A5", 1)],
    [("C#6", 2), ("B5", 1), ("A5", 1)],
    [("B5", 1.5), ("A5", 0.5), ("F#5", 1), ("D5", 1)],
    [("G5", 1), ("B5", 1), ("D6", 1), ("B5", 1)],
    [("G5", 1.5), ("F#5", 0.5), ("E5", 1), ("B4", 1)],
    [("C#5", 2), ("E5", 2)],
    [("D6", 2), ("B5", 1), ("G5", 1)],
    [("A5", 1.5), ("C#6", 0.5), ("E6", 2)],
    [("C#6", 1), ("A5", 1), ("F#5", 1), ("A5", 1)],
    [("B5", 3), ("F#5", 1)],
    [("G5", 1), ("B5", 1), ("E6", 1), ("D6", 1)],
    [("B5", 1.5), ("A5", 0.5), ("G5", 1), ("D5", 1)],
    [("E5", 1), ("F#5", 1), ("G5", 1), ("A5", 1)],
    [("C#6", 2), ("A5", 2)],
]
BRIDGE_TUNE = [
    [("G5", 2), ("E5", 2)],
    [("C#5", 2), ("E5", 2)],
    [("F#5", 3), ("A5", 1)],
    [("F#5", 2), ("D5", 2)],
    [("E5", 1), ("G5", 1), ("B5", 2)],
    [("A5", 2), ("C#6", 2)],
    [("B5", 1), ("A5", 1), ("G5", 1), ("D5", 1)],
    [("E5", 2), ("A4", 2)],
]
CLOSE_TUNE = [[("D5", 2), ("B4", 2)], [("C#5", 2), ("E5", 2)], [("D5", 4)], [(None, 4)]]
INTRO_TUNE = [[(None, 4)]] * 4


def envelope(n, attack, release, sustain_level=1.0, decay=None):
    t = np.arange(n) / RATE
    env = np.minimum(1.0, t / max(attack, 1e-4))
    if decay is not None:
        env = env * (sustain_level + (1 - sustain_level) * np.exp(-t / decay))
    tail = int(release * RATE)
    if 0 < tail < n:
        env[-tail:] *= np.linspace(1, 0, tail) ** 2
    return env


class Mix:
    def __init__(self, seconds):
        self.left = np.zeros(int(seconds * RATE) + RATE * 4)
        self.right = np.zeros_like(self.left)

    def add(self, start, signal, pan=0.0, gain=1.0):
        i = int(start * RATE)
        j = min(len(self.left), i + len(signal))
        signal = signal[: j - i] * gain
        self.left[i:j] += signal * np.sqrt((1 - pan) / 2)
        self.right[i:j] += signal * np.sqrt((1 + pan) / 2)


def lead(freq, seconds):
    """A soft reed: odd harmonics, a gentle attack and a vibrato that grows in."""
    n = int((seconds + 0.25) * RATE)
    t = np.arange(n) / RATE
    vibrato = 1 + 0.004 * np.sin(2 * np.pi * 5.2 * t) * np.minimum(1, t / 0.35)
    phase = 2 * np.pi * freq * np.cumsum(vibrato) / RATE
    tone = np.sin(phase) + 0.28 * np.sin(3 * phase) + 0.1 * np.sin(5 * phase) + 0.12 * np.sin(2 * phase)
    return tone * envelope(n, 0.03, 0.22, 0.75, 0.4)


def flute(freq, seconds):
    n = int((seconds + 0.3) * RATE)
    t = np.arange(n) / RATE
    phase = 2 * np.pi * freq * t + 0.006 * np.sin(2 * np.pi * 4.6 * t) * freq / 4.6
    breath = np.random.default_rng(int(freq)).normal(0, 0.02, n)
    return (np.sin(phase) + 0.15 * np.sin(2 * phase) + breath) * envelope(n, 0.08, 0.3)


def pluck(freq, seconds=1.6):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    tone = (np.sin(2 * np.pi * freq * t) + 0.45 * np.sin(4 * np.pi * freq * t) * np.exp(-t / 0.25)
            + 0.2 * np.sin(6 * np.pi * freq * t) * np.exp(-t / 0.12))
    return tone * np.exp(-t / 0.55) * envelope(n, 0.002, 0.05)


def pad_voice(freq, seconds):
    n = int((seconds + 0.6) * RATE)
    t = np.arange(n) / RATE
    tone = np.sin(2 * np.pi * freq * t) + 0.3 * np.sin(4 * np.pi * freq * t) + 0.12 * np.sin(6 * np.pi * freq * t)
    return tone * envelope(n, 0.5, 0.6)


def bass(freq, seconds):
    n = int((seconds + 0.1) * RATE)
    t = np.arange(n) / RATE
    tone = np.sin(2 * np.pi * freq * t) + 0.35 * np.sin(4 * np.pi * freq * t) * np.exp(-t / 0.3)
    return tone * envelope(n, 0.01, 0.12, 0.55, 0.5)


def kick():
    n = int(0.32 * RATE)
    t = np.arange(n) / RATE
    freq = 45 + 70 * np.exp(-t / 0.04)
    return np.sin(2 * np.pi * np.cumsum(freq) / RATE) * np.exp(-t / 0.11)


def noise_hit(seconds, decay, seed, brightness):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    noise = np.random.default_rng(seed).normal(0, 1, n)
    # A first difference tilts the noise towards the highs: brighter for the shaker.
    bright = np.concatenate([[0], np.diff(noise)]) * brightness + noise * (1 - brightness)
    return bright * np.exp(-t / decay)


def snare():
    n = int(0.25 * RATE)
    t = np.arange(n) / RATE
    return noise_hit(0.25, 0.07, 7, 0.5) * 0.8 + np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.05) * 0.6


def chord_notes(name, octave):
    root, intervals = CHORDS[name]
    base = midi(f"{root}{octave}")
    return [base + i for i in intervals]


def compose():
    bars = len(PROGRESSION)
    mix = Mix(bars * BAR)
    melody = INTRO_TUNE + THEME_TUNE + RISING_TUNE + BRIDGE_TUNE + THEME_TUNE + CLOSE_TUNE
    assert len(melody) == bars
    bridge_bars = range(len(INTRO) + len(THEME) + len(RISING), len(INTRO) + len(THEME) + len(RISING) + len(BRIDGE))
    shaker = noise_hit(0.08, 0.018, 3, 0.9)
    kick_hit, snare_hit = kick(), snare()
    for bar, chord in enumerate(PROGRESSION):
        start = bar * BAR
        last_bar = bar == bars - 1
        in_intro = bar < len(INTRO)
        in_bridge = bar in bridge_bars
        # Pad: the chord held through the bar, two slightly detuned voices spread left and right.
        if not last_bar:
            for note in chord_notes(chord, 3 if chord in ("G", "A", "Bm") else 4):
                for detune, pan in ((0.997, -0.6), (1.003, 0.6)):
                    mix.add(start, pad_voice(hz(note + 12 if note < 57 else note) * detune, BAR), pan, 0.035)
        # Harp: rising and falling eighth notes through the chord.
        tones = chord_notes(chord, 3)
        pattern = [tones[0], tones[1], tones[2], tones[0] + 12, tones[1] + 12, tones[0] + 12, tones[2], tones[1]]
        for i, note in enumerate(pattern if not last_bar else pattern[:4]):
            mix.add(start + i * BEAT / 2, pluck(hz(note)), -0.35, 0.16 if i % 2 == 0 else 0.12)
        # Bass on the first and third beats.
        root = midi(CHORDS[chord][0] + "2")
        if not last_bar:
            mix.add(start, bass(hz(root), 2 * BEAT), 0.0, 0.34)
            mix.add(start + 2 * BEAT, bass(hz(root if bar % 2 else root + 7), 2 * BEAT), 0.0, 0.3)
        else:
            mix.add(start, bass(hz(root), 2.5 * BEAT), 0.0, 0.3)
        # Drums, from the theme on; lighter in the bridge, none in the last two bars.
        if not in_intro and bar < bars - 2:
            for beat in range(4):
                if beat in (0, 2) and not in_bridge:
                    mix.add(start + beat * BEAT, kick_hit, 0.0, 0.42)
                if beat in (1, 3):
                    mix.add(start + beat * BEAT, snare_hit, 0.1, 0.05 if in_bridge else 0.12)
            for eighth in range(8):
                mix.add(start + eighth * BEAT / 2, shaker, 0.5, 0.05 if eighth % 2 else 0.08)
        # The melody.
        at = start
        for note, beats in melody[bar]:
            if note is not None:
                freq = hz(midi(note))
                if in_bridge:
                    mix.add(at, flute(freq, beats * BEAT * 0.95), 0.15, 0.2)
                else:
                    mix.add(at, lead(freq, beats * BEAT * 0.92), 0.12, 0.2)
                    # A quiet echo an eighth later, panned away: a little room around the lead.
                    mix.add(at + BEAT / 2, lead(freq, beats * BEAT * 0.92), -0.5, 0.05)
            at += beats * BEAT
    length = int(bars * BAR * RATE)
    stereo = np.stack([mix.left[:length], mix.right[:length]], axis=1)
    # The close dies away within the last bar; a short fade in and a longer fade out make both
    # ends of the loop silent.
    fade_in, fade_out = int(0.03 * RATE), int(1.2 * RATE)
    stereo[:fade_in] *= np.linspace(0, 1, fade_in)[:, None]
    stereo[-fade_out:] *= (np.linspace(1, 0, fade_out) ** 2)[:, None]
    stereo = np.tanh(stereo * 1.1)
    stereo *= 0.89 / np.max(np.abs(stereo))
    return stereo


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(frame_id, data):
    return frame_id.encode() + syncsafe(len(data)) + b"\x00\x00" + data


def text_frame(frame_id, text):
    return frame(frame_id, b"\x03" + text.encode("utf-8"))


def id3v24(cover_png, loop_samples):
    frames = b"".join([
        text_frame("TIT2", "Vessmark Theme"),
        text_frame("TPE1", "Vessmark"),
        text_frame("TALB", "Vessmark Launcher"),
        text_frame("TDRC", "2026"),
        text_frame("TCON", "Soundtrack"),
        text_frame("TLEN", str(int(loop_samples * 1000 / RATE))),
        frame("APIC", b"\x03image/png\x00\x03Vessmark\x00" + cover_png),
        frame("GEOB", b"\x03application/json\x00loop.json\x00loop points\x00"
              + json.dumps({"sampleRate": RATE, "loopStart": 0, "loopEnd": loop_samples}).encode()),
    ])
    padding = b"\x00" * 1024
    body = frames + padding
    return b"ID3\x04\x00\x00" + syncsafe(len(body)) + body


def main():
    stereo = compose()
    pcm = (stereo * 32767).astype("<i2")
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        wav_path = os.path.join(folder, "theme.wav")
        mp3_path = os.path.join(folder, "theme.mp3")
        with wave.open(wav_path, "wb") as wav:
            wav.setnchannels(2)
            wav.setsampwidth(2)
            wav.setframerate(RATE)
            wav.writeframes(pcm.tobytes())
        subprocess.run(["lame", "--quiet", "-V", "2", "-q", "2", "-m", "j", "--resample", "48", "--noreplaygain",
                        wav_path, mp3_path], check=True)
        with open(mp3_path, "rb") as f:
            audio = f.read()
    if audio.startswith(b"ID3"):
        sys.exit("lame wrote a tag of its own")
    with open(os.path.join(ROOT, "ui", "public", "logo-icon.png"), "rb") as f:
        cover = f.read()
    with open(OUTPUT, "wb") as f:
        f.write(id3v24(cover, len(pcm)) + audio)
    print("wrote", os.path.relpath(OUTPUT, ROOT), f"({len(pcm) / RATE:.1f} s)")


if __name__ == "__main__":
    main()
