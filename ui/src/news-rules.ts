// The news box's rules: labels, pictures and the texts of a slide.
import type { NewsArticle } from "./api";

export const welcome: NewsArticle = {
  id: 0,
  date: 0,
  category: -1,
  title: "Welcome to Vessmark",
  summary: "The news could not be loaded - check the worlds API in settings.",
};

const labels: Record<number, string> = { 0: "Website", 1: "Game", 2: "Technical" };

export function categoryLabel(category: number | undefined): string {
  return (category !== undefined && labels[category]) || "News";
}

const scenes = ["login-dusk.png", "login-default.png", "login-christmas.png", "login-easter.png", "login-halloween.png"];

export function newsPicture(article: NewsArticle, index: number): string {
  if (index === 0 && article.id !== 0) return "update.png";
  return scenes[index % 5];
}

export function slideSummary(summary: string): string {
  return summary !== "" && !/[.!?]$/.test(summary) ? `${summary}…` : summary;
}

export function newsDate(seconds: number | undefined, style: "short" | "long"): string {
  if (!seconds) return "";
  const options: Intl.DateTimeFormatOptions =
    style === "short"
      ? { year: "numeric", month: "short", day: "numeric" }
      : { day: "numeric", month: "long", year: "numeric" };
  return new Date(seconds * 1000).toLocaleDateString(undefined, options);
}
