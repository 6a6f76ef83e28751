import { describe, expect, it } from "vitest";
import { extractMetadata, fetchErrorText, normalizeUrl, ogLines, twitterCard, twitterLines } from "./ogMeta";

describe("normalizeUrl", () => {
  it.each([
    ["example.org", { ok: true, url: "https://example.org" }],
    ["docs.example.org/guide/intro", { ok: true, url: "https://docs.example.org/guide/intro" }],
    ["localhost:3000", { ok: true, url: "http://localhost:3000" }],
    ["192.168.1.20:8080/app", { ok: true, url: "http://192.168.1.20:8080/app" }],
    ["  https://x.org/p?q=1 ", { ok: true, url: "https://x.org/p?q=1" }],
    ["", { ok: false, error: "URL cannot be empty" }],
    ["http://", { ok: false, error: "Invalid URL format. Please check your URL syntax." }],
    ["not a url", { ok: false, error: "Invalid URL format. Please enter a valid domain (example.com or https://example.com)" }],
    ["javascript:alert(1)", { ok: false, error: "Invalid URL format. Please enter a valid domain (example.com or https://example.com)" }],
  ])("%j", (input, expected) => {
    expect(normalizeUrl(input)).toEqual(expected);
  });
});

describe("extractMetadata", () => {
  it("reads tags in either attribute order and resolves images", () => {
    const html = `<html><head><title>Fallback &amp; title</title>
      <meta content="Content first" property="og:title">
      <meta property='og:image' content='/img/card.png'>
      <meta name="description" content="Plain description">
      <meta property="og:type" content="article"><meta property="og:type" content="website">
      <meta name="twitter:card" content="summary_large_image"><meta name="twitter:site" content="@site">
      <meta property="article:tag" content="a"><meta property="article:tag" content=""><meta property="article:tag" content="b">
      <meta property="og:empty" content="">
    </head></html>`;
    const m = extractMetadata(html, "https://site.example/blog/post/1");
    expect(m).toMatchObject({
      title: "Content first",
      description: "Plain description",
      image: "https://site.example/img/card.png",
      url: "https://site.example/blog/post/1",
      type: "article",
      tags: ["a", "b"],
    });
    expect(m.allOgTags).toEqual({ "og:image": "/img/card.png", "og:type": "website", "og:title": "Content first" });
    expect(twitterLines(m)).toEqual(['<meta name="twitter:card" content="summary_large_image" />', '<meta name="twitter:site" content="@site" />']);
    expect(ogLines(m)[0]).toBe('<meta property="og:image" content="/img/card.png" />');
    expect(twitterCard(m)).toMatchObject({ type: "summary_large_image", title: "Content first", image: "https://site.example/img/card.png" });
  });

  it("falls back to the title element and a small summary card", () => {
    const m = extractMetadata("<title>Only a title</title>", "http://localhost:3000/");
    expect(m.title).toBe("Only a title");
    expect(twitterCard(m)).toMatchObject({ type: "summary", title: "Only a title" });
    expect(ogLines(m)).toEqual(['<meta property="og:title" content="Only a title" />', '<meta property="og:url" content="http://localhost:3000/" />']);
    expect(twitterCard(extractMetadata("<p>nothing</p>", "http://x.org"))).toBeNull();
  });

  it("words fetch failures", () => {
    expect(fetchErrorText("", "https://a.org", true)).toBe('Request timed out. The website "https://a.org" might be slow, unreachable, or blocked.');
    expect(fetchErrorText("error sending request for url", "https://a.org", false)).toBe(
      "Website unreachable. The website https://a.org might be inaccessible, blocked, or an invalid domain.",
    );
    expect(fetchErrorText("", "https://a.org", false)).toBe("Failed to fetch Open Graph metadata");
    expect(fetchErrorText("HTTP 404: Not Found", "https://a.org", false)).toBe("HTTP 404: Not Found");
  });
});
