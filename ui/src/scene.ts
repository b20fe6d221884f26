// The login scene behind every view, and its animated fire.
import { restingTimer } from "./rest";
import { fireLayout, seasonalScene } from "./season";

export function addScene(windowElement: HTMLElement): void {
  // Chosen once: a page left open into a new season keeps its scene.
  const scene = seasonalScene(new Date());
  const element = document.createElement("div");
  element.className = "scene";
  element.style.backgroundImage = `url(./scenes/${scene.picture})`;
  windowElement.insertBefore(element, windowElement.firstChild);
  void bakeScene(element, `./scenes/${scene.picture}`);
  if (scene.fire) void animateFire(element);
}

// The veil and the tint over the picture, drawn once into a still picture of their own. As layers
// of the style sheet the tint's colour blend is done again for every frame the window draws, the
// caret's blink and the slides' steps included; in a web view that composites in software that
// blend alone cost a fifth of a core while the page stood still. The style sheet's layers show
// until the drawing is there, and stay when it cannot be made.
export async function bakeScene(sceneElement: HTMLElement, picture: string): Promise<void> {
  const image = new Image();
  image.src = picture;
  try {
    await image.decode();
    const scale = window.devicePixelRatio || 1;
    const width = Math.round(sceneElement.clientWidth * scale);
    const height = Math.round(sceneElement.clientHeight * scale);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context || width === 0 || height === 0) return;
    drawScene(context, image, width, height);
    // Shown as a plain picture, not as the canvas: a canvas may live in the graphics memory, and
    // a page drawn without compositing reads it back for every frame that touches it (the fire's).
    const bytes = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve));
    if (!bytes) return;
    const still = new Image();
    still.className = "scene-still";
    still.alt = "";
    const address = URL.createObjectURL(bytes);
    still.src = address;
    try {
      await still.decode();
    } finally {
      URL.revokeObjectURL(address);
    }
    sceneElement.insertBefore(still, sceneElement.firstChild);
    sceneElement.classList.add("baked");
  } catch {
    // the style sheet's layers stay
  }
}

// The picture stretched over the box, pixel for pixel; then the veil, a soft glow (an ellipse 60%
// wide and 45% high at 50% 30%) under a vertical shade; then the blue tint in the colour blend mode.
export function drawScene(context: CanvasRenderingContext2D, image: CanvasImageSource, width: number, height: number): void {
  context.imageSmoothingEnabled = false;
  context.drawImage(image, 0, 0, width, height);

  context.save();
  context.translate(width * 0.5, height * 0.3);
  context.scale(width * 0.6, height * 0.45);
  const glow = context.createRadialGradient(0, 0, 0, 0, 0, 1);
  glow.addColorStop(0, "rgba(60, 176, 253, 0.12)");
  glow.addColorStop(0.7, "rgba(60, 176, 253, 0)");
  context.fillStyle = glow;
  context.fillRect(-1, -1, 2, 2);
  context.restore();

  const shade = context.createLinearGradient(0, 0, 0, height);
  for (const [at, colour] of veilStops) shade.addColorStop(at, colour);
  context.fillStyle = shade;
  context.fillRect(0, 0, width, height);

  context.globalCompositeOperation = "color";
  context.fillStyle = "#2c46aa52";
  context.fillRect(0, 0, width, height);
  context.globalCompositeOperation = "source-over";
}

const veilStops: Array<[number, string]> = [
  [0, "#0b10268c"],
  [0.16, "#0b10260d"],
  [0.38, "#0b10261a"],
  [0.58, "#10183ed1"],
  [0.76, "#121a42f7"],
];

export async function animateFire(sceneElement: HTMLElement): Promise<void> {
  let layout;
  try {
    const answer = await fetch("./scenes/login-default-fire.json");
    if (!answer.ok) return;
    layout = fireLayout(await answer.json());
  } catch {
    return; // no fire data: the scene shows without fire
  }
  if (!layout) return;
  const fire = document.createElement("div");
  fire.className = "scene-fire";
  Object.assign(fire.style, {
    left: layout.left,
    top: layout.top,
    width: layout.width,
    height: layout.height,
    backgroundImage: "url(./scenes/login-default-fire.png)",
    backgroundSize: layout.size,
  });
  sceneElement.appendChild(fire);
  const still = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  const frames = layout.frames;
  // The next frame waits while the page rests, and the fire goes on from the frame it showed.
  const next = restingTimer();
  let index = 0;
  const show = () => {
    const frame = frames[index];
    fire.style.backgroundPosition = `${frame.x} ${frame.y}`;
    if (still) return;
    index = (index + 1) % frames.length;
    next.set(show, frame.duration);
  };
  show();
}
