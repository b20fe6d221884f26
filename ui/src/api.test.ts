import { describe, expect, it } from "vitest";
import { newsArticles } from "./api";

describe("newsArticles", () => {
  const good = { id: 12, title: "Harbour", summary: "New docks", date: 1765000000, category: 1 };

  it.each<[string, unknown, unknown[]]>([
    ["a whole answer", { page: 0, articles: [good] }, [good]],
    ["null", null, []],
    ["a text", "<html>maintenance</html>", []],
    ["a number", 42, []],
    ["a list instead of an object", [good], []],
    ["no articles member", { page: 0 }, []],
    ["articles null", { articles: null }, []],
    ["articles a text", { articles: "none" }, []],
    ["articles an object", { articles: { 0: good } }, []],
    ["articles that are not objects", { articles: [null, "x", 3, true, [good]] }, []],
    ["null among good ones", { articles: [null, good, null] }, [good]],
    ["an article without id or title", { articles: [{ summary: "s" }] }, [{ title: "", summary: "s" }]],
    ["an empty article", { articles: [{}] }, [{ title: "", summary: "" }]],
    ["a text id is kept, to be escaped", { articles: [{ ...good, id: "12a" }] }, [{ ...good, id: "12a" }]],
    [
      "fields of other types count as absent",
      { articles: [{ id: { n: 1 }, title: 5, summary: ["s"], date: "2026-01-01", category: "1" }] },
      [{ title: "", summary: "" }],
    ],
    ["an id of 0 stays 0", { articles: [{ ...good, id: 0 }] }, [{ ...good, id: 0 }]],
    ["other members are left out", { articles: [{ ...good, body: "<p>long</p>" }] }, [good]],
  ])("%s", (_, answer, expected) => {
    expect(newsArticles(answer)).toEqual(expected);
  });
});
