// The login scene behind every view, and its animated fire.
import { fireLayout, seasonalScene } from "./season";

export function addScene(windowElement: HTMLElement): void {
  // Chosen once: a page left open into a new season keeps its scene.
  const scene = seasonalScene(new Date());
  const element = document.createElement("div");
  element.className = "scene";
  element.style.backgroundImage = `url(./scenes/${scene.picture})`;
  windowElement.insertBefore(element, windowElement.firstChild);
  if (scene.fire) void animateFire(element);
}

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
  let index = 0;
  const show = () => {
    const frame = frames[index];
    fire.style.backgroundPosition = `${frame.x} ${frame.y}`;
    if (still) return;
    index = (index + 1) % frames.length;
    window.setTimeout(show, frame.duration);
  };
  show();
}
