// Which login scene a day shows: three seasons have a picture of their own; every other day
// shows the default scene with its fire.

export interface Scene {
  picture: string;
  fire: boolean;
}

export function seasonalScene(date: Date): Scene {
  const month = date.getMonth() + 1;
  const day = date.getDate();
  if (month === 10 && day >= 15) return { picture: "login-halloween.png", fire: false };
  if (month === 12) return { picture: "login-christmas.png", fire: false };
  if (month === 4 && day <= 20) return { picture: "login-easter.png", fire: false };
  return { picture: "login-default.png", fire: true };
}

// The fire's placement and frames, from the sprite description (the sheet editor's array form).
export interface FireFrame {
  x: string;
  y: string;
  duration: number;
}

export interface FireLayout {
  left: string;
  top: string;
  width: string;
  height: string;
  size: string;
  frames: FireFrame[];
}

const sceneWidth = 512;
const sceneHeight = 346;

const percent = (value: number) => `${value}%`;

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// Null when the description holds no frame: the scene then goes without fire.
export function fireLayout(description: unknown): FireLayout | null {
  const data = description as {
    frames?: { frame?: Record<string, unknown>; spriteSourceSize?: Record<string, unknown>; duration?: unknown }[];
    meta?: { size?: Record<string, unknown> };
  } | null;
  const frames = Array.isArray(data?.frames) ? data.frames : [];
  if (frames.length === 0) return null;
  const first = frames[0];
  const w = num(first?.frame?.w);
  const h = num(first?.frame?.h);
  if (w <= 0 || h <= 0) return null;
  const x = num(first?.spriteSourceSize?.x);
  const y = num(first?.spriteSourceSize?.y);
  const sheetW = num(data?.meta?.size?.w);
  const sheetH = num(data?.meta?.size?.h);
  const position = (at: number, sheet: number, frame: number) => percent(sheet > frame ? (at / (sheet - frame)) * 100 : 0);
  return {
    left: percent((x / sceneWidth) * 100),
    top: percent((y / sceneHeight) * 100),
    width: percent((w / sceneWidth) * 100),
    height: percent((h / sceneHeight) * 100),
    size: `${percent((sheetW / w) * 100)} ${percent((sheetH / h) * 100)}`,
    frames: frames.map((f) => {
      const duration = num(f?.duration);
      return {
        x: position(num(f?.frame?.x), sheetW, w),
        y: position(num(f?.frame?.y), sheetH, h),
        duration: duration > 0 ? duration : 100,
      };
    }),
  };
}
