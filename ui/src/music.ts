// The theme tune: loops at low volume, remembers being muted, and stops after a launch.
import { keys, storage } from "./storage";

const tune = "./music/theme.mp3";

export class MusicPlayer {
  readonly audio: HTMLAudioElement;
  stopped = false;
  muted: boolean;
  // The web view's media player on Linux reads only http, https, blob, data and file addresses,
  // never the launcher's own page scheme; from a plain blob it reads in ranges, where a request
  // that starts at the very end fails at random; and a data address keeps the tune as text (a
  // third larger) beside the player's own copy for as long as the page lives. So the page reads
  // the tune like any other of its files and appends it whole to a media source, which the player
  // reads from memory: one copy, its own. Read once, at creation, so that a later press can start
  // playing at once: a play request that waits for the read would lose the press's gesture.
  private readonly loaded: Promise<void>;

  constructor(private readonly onChange: (muted: boolean) => void) {
    this.audio = new Audio();
    this.audio.loop = true;
    this.audio.volume = 0.3;
    this.muted = storage.get(keys.musicMuted) === "1";
    this.loaded = fetch(tune)
      .then((answer) => {
        if (!answer.ok) throw new Error(`the tune answered ${answer.status}`);
        return answer.arrayBuffer();
      })
      .then((bytes) => {
        this.audio.src = mediaSourceAddress(bytes);
      });
    // A tune that cannot be read stays silent, like a missing file behind an audio element.
    this.loaded.catch(() => {});
  }

  start(): void {
    if (this.muted || this.stopped) return;
    this.play().catch(() => {
      // Playback without a user gesture is refused: try again at the next press.
      window.addEventListener(
        "pointerdown",
        () => {
          if (!this.muted && !this.stopped) this.play().catch(() => {});
        },
        { once: true },
      );
    });
  }

  toggle(): void {
    this.muted = !this.muted;
    storage.set(keys.musicMuted, this.muted ? "1" : "0");
    if (this.muted) {
      this.audio.pause();
    } else {
      this.stopped = false;
      this.start();
    }
    this.onChange(this.muted);
  }

  stop(): void {
    this.stopped = true;
    this.audio.pause();
  }

  // Asks the element to play at once when the tune is there, so the request carries the current
  // press; before that, once it is read, unless the player was muted or stopped meanwhile.
  private play(): Promise<void> {
    if (this.audio.src) return this.audio.play();
    return this.loaded.then(() => (this.muted || this.stopped ? undefined : this.audio.play()));
  }
}

// An address of a media source that holds `bytes`, one MP3 stream. The bytes are appended once the
// player opens the source, and the source is ended then, so the player knows the tune's length and
// loops it. A source that cannot take them leaves the element in its error state, silent.
function mediaSourceAddress(bytes: ArrayBuffer): string {
  const source = new MediaSource();
  const address = URL.createObjectURL(source);
  source.addEventListener(
    "sourceopen",
    () => {
      // The element holds the source from here on; the address has done its work.
      URL.revokeObjectURL(address);
      try {
        const buffer = source.addSourceBuffer("audio/mpeg");
        buffer.addEventListener("updateend", () => source.endOfStream(), { once: true });
        buffer.appendBuffer(bytes);
      } catch {
        source.endOfStream("decode");
      }
    },
    { once: true },
  );
  return address;
}
