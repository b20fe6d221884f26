// The theme tune: loops at low volume, remembers being muted, and stops after a launch.
import { keys, storage } from "./storage";

export class MusicPlayer {
  readonly audio: HTMLAudioElement;
  stopped = false;
  muted: boolean;

  constructor(private readonly onChange: (muted: boolean) => void) {
    this.audio = new Audio("./music/theme.mp3");
    this.audio.loop = true;
    this.audio.volume = 0.3;
    this.muted = storage.get(keys.musicMuted) === "1";
  }

  start(): void {
    if (this.muted || this.stopped) return;
    this.audio.play().catch(() => {
      // Playback without a user gesture is refused: try again at the next press.
      window.addEventListener(
        "pointerdown",
        () => {
          if (!this.muted && !this.stopped) this.audio.play().catch(() => {});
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
}
