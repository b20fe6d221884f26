// The news box of the home view (slides that advance every 8 seconds) and the news page's grid.
// Articles open on the game's website; which label, picture and date each shows is format.ts's.
import { api } from "./api";
import { escapeHtml, requireElement, siteLink } from "./dom";
import { clickOnKeys, setHidden, writeRegion } from "./focus";
import { cardDate, categoryLabel, newsGridNote, newsPicture, newsSlides, slideTag } from "./format";
import { icons } from "./icons";
import { restingTimer } from "./rest";
import { refreshSequence, state } from "./state";

const ADVANCE_MS = 8000;

// The pending advance; it waits while the page rests (rest.ts) and goes on from where it was.
const advanceTimer = restingTimer();
const newsRefresh = refreshSequence();

export const newsBoxMarkup = `<section class="news">
  <div id="slides" class="slides"></div>
  <button id="news-refresh" class="news-refresh" type="button" aria-label="Refresh the news" data-tip="Refresh">${icons.refresh}</button>
  <div id="dots" class="dots"></div>
  <button id="slide-prev" class="slide-arrow prev" type="button" aria-label="Previous" data-tip="Previous">${icons.chevronLeft}</button>
  <button id="slide-next" class="slide-arrow next" type="button" aria-label="Next" data-tip="Next">${icons.chevronRight}</button>
</section>`;

export const newsPageMarkup = `<main id="news-page" class="news-page" hidden>
  <div class="news-page-head">
    <h2 class="section-title">Recent Updates</h2>
    <button id="news-all" type="button" class="link">View All</button>
  </div>
  <div id="news-grid" class="news-grid"></div>
</main>`;

function picture(name: string): string {
  return `background-image: url(./scenes/${escapeHtml(name)})`;
}

// A slide or card opens its article on a click, and on Enter or Space once Tab has reached it. Of
// the slides only the one in view is a stop: the others wait outside the news box, unseen.
export function renderSlides(): void {
  const list = newsSlides(state.news, state.newsLoading);
  state.slide = Math.max(0, Math.min(state.slide, list.length - 1));
  writeRegion(
    requireElement("#slides"),
    list
      .map(({ article, summary }, r) => {
        const place = r === state.slide ? " active" : r < state.slide ? " before" : "";
        return `<article class="slide${place}" data-article="${escapeHtml(article.id)}" role="link" tabindex="${r === state.slide ? 0 : -1}" style="${picture(newsPicture(article, r))}">
  <span class="slide-tag">${escapeHtml(slideTag(article))}</span>
  <div class="slide-caption"><h3>${escapeHtml(article.title)}</h3><p>${escapeHtml(summary)}</p></div>
</article>`;
      })
      .join(""),
  );
  const dots = requireElement("#dots");
  writeRegion(
    dots,
    list
      .map((_, r) => {
        const active = r === state.slide ? " active" : "";
        return `<button type="button" class="dot${active}" data-slide="${r}" aria-label="Slide ${r + 1}" data-tip="Slide ${r + 1}"></button>`;
      })
      .join(""),
  );
  const single = list.length === 1;
  setHidden(dots, single);
  setHidden(requireElement("#slide-prev"), single);
  setHidden(requireElement("#slide-next"), single);
}

/** Brings slide `target` into view (wrapping at both ends) and gives it a full 8 seconds. */
export function showSlide(target: number): void {
  const count = state.news.length || 1;
  const at = Number.isFinite(target) ? Math.trunc(target) : 0;
  state.slide = ((at % count) + count) % count;
  // A slide that had the focus hands it to the one coming into view, which it would otherwise
  // carry out of the box.
  const followed = document.activeElement?.matches(".slide") === true;
  document.querySelectorAll<HTMLElement>(".slide").forEach((slide, r) => {
    slide.classList.toggle("active", r === state.slide);
    slide.classList.toggle("before", r < state.slide);
    slide.tabIndex = r === state.slide ? 0 : -1;
    if (followed && r === state.slide) slide.focus({ preventScroll: true });
  });
  document.querySelectorAll(".dot").forEach((dot, r) => dot.classList.toggle("active", r === state.slide));
  advanceTimer.set(() => showSlide(state.slide + 1), ADVANCE_MS);
}

/**
 * Never fails towards its caller: a failed fetch shows the welcome slide, and the articles come
 * already read into their shape (api.ts), so no answer of the news service can break the drawing.
 * While the answer is awaited an empty box says the news is loading; news already shown stays.
 */
export async function refreshNews(): Promise<void> {
  const current = newsRefresh();
  if (!state.newsLoading) {
    state.newsLoading = true;
    if (state.news.length === 0) renderNewsAgain();
  }
  let news: typeof state.news;
  try {
    news = await api.fetchNews();
  } catch {
    news = [];
  }
  // An older answer that arrives after a newer one is dropped: the newer one is still loading.
  if (!current()) return;
  state.news = news;
  state.newsLoading = false;
  renderSlides();
  showSlide(state.slide);
  if (isNewsPageShown()) renderNewsGrid();
}

/** When no news refresh will run (the start-up failed), an empty box says so instead of loading. */
export function stopNewsLoading(): void {
  if (!state.newsLoading) return;
  state.newsLoading = false;
  renderNewsAgain();
}

function isNewsPageShown(): boolean {
  return !requireElement("#news-page").hidden;
}

// The box, and the news page when it shows, say again whether the empty news is loading or failed.
function renderNewsAgain(): void {
  renderSlides();
  if (isNewsPageShown()) renderNewsGrid();
}

/** The news page's cards, from the news as last fetched. */
export function renderNewsGrid(): void {
  const grid = requireElement("#news-grid");
  const note = newsGridNote(state.news, state.newsLoading);
  if (note !== null) {
    writeRegion(grid, `<p class="section-help">${escapeHtml(note)}</p>`);
    return;
  }
  writeRegion(
    grid,
    state.news
      .map((article, n) => {
        const pin = n === 0 ? `${icons.pin} ` : "";
        return `<article class="news-card" data-article="${escapeHtml(article.id)}" role="link" tabindex="0">
  <div class="news-card-art" style="${picture(newsPicture(article, n))}"><span>${escapeHtml(categoryLabel(article.category))}</span></div>
  <h3>${pin}${escapeHtml(article.title)}</h3>
  <p>${escapeHtml(article.summary)}</p>
  <time>${escapeHtml(cardDate(article))}</time>
</article>`;
      })
      .join(""),
  );
}

function openSite(path: string): void {
  api.openUrl(siteLink(path)).catch(() => {
    // A refused address leaves no trace on the page.
  });
}

function closestIn(event: Event, selector: string): HTMLElement | null {
  return event.target instanceof Element ? event.target.closest<HTMLElement>(selector) : null;
}

export function bindNews(): void {
  requireElement("#slides").addEventListener("click", (event) => {
    const slide = closestIn(event, ".slide");
    if (!slide) return;
    const id = Number(slide.dataset.article);
    openSite(Number.isFinite(id) && id !== 0 ? `/news/${id}` : "/news");
  });
  requireElement("#slide-prev").addEventListener("click", () => showSlide(state.slide - 1));
  requireElement("#slide-next").addEventListener("click", () => showSlide(state.slide + 1));
  requireElement("#dots").addEventListener("click", (event) => {
    const dot = closestIn(event, ".dot");
    if (dot) showSlide(Number(dot.dataset.slide));
  });
  requireElement("#news-refresh").addEventListener("click", () => void refreshNews());
  requireElement("#news-all").addEventListener("click", () => openSite("/news"));
  requireElement("#news-grid").addEventListener("click", (event) => {
    const card = closestIn(event, ".news-card");
    if (card) openSite(`/news/${card.dataset.article ?? ""}`);
  });
  clickOnKeys(requireElement("#slides"), ".slide");
  clickOnKeys(requireElement("#news-grid"), ".news-card");
}
