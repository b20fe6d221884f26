// The news slides of the home view and the news page's grid.
import { api } from "./api";
import type { NewsArticle } from "./api";
import { escapeHtml, requireElement, siteLink } from "./dom";
import { icons } from "./icons";
import { categoryLabel, newsDate, newsPicture, slideSummary, welcome } from "./news-rules";
import { refreshSequence, state } from "./state";

export const newsBoxMarkup = `<section class="news">
  <div id="slides" class="slides"></div>
  <button id="news-refresh" class="news-refresh" type="button" title="Refresh">${icons.refresh}</button>
  <div id="dots" class="dots"></div>
  <button id="slide-prev" class="slide-arrow prev" type="button" title="Previous">${icons.chevronLeft}</button>
  <button id="slide-next" class="slide-arrow next" type="button" title="Next">${icons.chevronRight}</button>
</section>`;

export const newsPageMarkup = `<main id="news-page" class="news-page" hidden>
  <div class="news-page-head"><h2 class="section-title">Recent Updates</h2><button id="news-all" class="link" type="button">View All</button></div>
  <div id="news-grid" class="news-grid"></div>
</main>`;

let advance: number | undefined;
const nextNewsRefresh = refreshSequence();

export function renderSlides(): void {
  const list = state.news.length > 0 ? state.news : [welcome];
  state.slide = Math.min(state.slide, list.length - 1);
  requireElement("#slides").innerHTML = list
    .map((article, r) => {
      const date = newsDate(article.date, "short");
      const place = r === state.slide ? " active" : r < state.slide ? " before" : "";
      return `<article class="slide${place}" data-article="${escapeHtml(article.id)}" style="background-image: url(./scenes/${newsPicture(article, r)})">
<span class="slide-tag">${escapeHtml(categoryLabel(article.category))}${date ? ` · ${escapeHtml(date)}` : ""}</span>
<div class="slide-caption"><h3>${escapeHtml(article.title)}</h3><p>${escapeHtml(slideSummary(article.summary ?? ""))}</p></div>
</article>`;
    })
    .join("");
  requireElement("#dots").innerHTML = list
    .map((_, r) => `<button type="button" class="dot${r === state.slide ? " active" : ""}" data-slide="${r}" title="Slide ${r + 1}"></button>`)
    .join("");
  const single = list.length === 1;
  for (const id of ["#slide-prev", "#slide-next", "#dots"]) requireElement(id).hidden = single;
}

export function showSlide(target: number): void {
  const count = state.news.length || 1;
  state.slide = (((target % count) + count) % count);
  document.querySelectorAll(".slide").forEach((slide, r) => {
    slide.classList.toggle("active", r === state.slide);
    slide.classList.toggle("before", r < state.slide);
  });
  document.querySelectorAll(".dot").forEach((dot, r) => dot.classList.toggle("active", r === state.slide));
  window.clearTimeout(advance);
  advance = window.setTimeout(() => showSlide(state.slide + 1), 8000);
}

export async function refreshNews(): Promise<void> {
  const current = nextNewsRefresh();
  let news: NewsArticle[];
  try {
    news = await api.fetchNews();
  } catch {
    news = [];
  }
  if (!current()) return;
  state.news = Array.isArray(news) ? news : [];
  renderSlides();
  showSlide(state.slide);
}

export function renderNewsGrid(): void {
  const grid = requireElement("#news-grid");
  if (state.news.length === 0) {
    grid.innerHTML = `<p class="section-help">The news could not be loaded.</p>`;
    return;
  }
  grid.innerHTML = state.news
    .map(
      (article, n) => `<article class="news-card" data-article="${escapeHtml(article.id)}">
<div class="news-card-art" style="background-image: url(./scenes/${newsPicture(article, n)})"><span>${escapeHtml(categoryLabel(article.category))}</span></div>
<h3>${n === 0 ? `${icons.pin} ` : ""}${escapeHtml(article.title)}</h3>
<p>${escapeHtml(article.summary)}</p>
<time>${escapeHtml(newsDate(article.date, "long"))}</time>
</article>`,
    )
    .join("");
}

const open = (path: string) => void api.openUrl(siteLink(path)).catch(() => {});

export function bindNews(): void {
  requireElement("#slides").addEventListener("click", (event) => {
    const slide = (event.target as Element).closest<HTMLElement>(".slide");
    if (!slide) return;
    const id = Number(slide.dataset.article);
    open(Number.isFinite(id) && id !== 0 ? `/news/${id}` : "/news");
  });
  requireElement("#slide-prev").addEventListener("click", () => showSlide(state.slide - 1));
  requireElement("#slide-next").addEventListener("click", () => showSlide(state.slide + 1));
  requireElement("#dots").addEventListener("click", (event) => {
    const dot = (event.target as Element).closest<HTMLElement>(".dot");
    if (dot) showSlide(Number(dot.dataset.slide));
  });
  requireElement("#news-refresh").addEventListener("click", () => void refreshNews());
  requireElement("#news-all").addEventListener("click", () => open("/news"));
  requireElement("#news-grid").addEventListener("click", (event) => {
    const card = (event.target as Element).closest<HTMLElement>(".news-card");
    if (card) open(`/news/${card.dataset.article ?? ""}`);
  });
}
