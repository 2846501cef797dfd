/*
 * Exercises the route from a requested path to an answer: the path is normalised to a key, the key
 * is looked up in a table of Brotli-packed files, and the result gets a content type and headers,
 * with the page standing in for files that can't be had. Tables come from three places: a fixture
 * folder packed by the build, small arrays compressed inside the tests, and the program's real
 * table. The warm-file tests also cover a thread that unpacks the page and the files it names
 * ahead of time, and check that its results match plain serving. The last tests hold the real page
 * to the script policy it is served under.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <cctype>
#include <span>
#include <string>

#include "asset_table.hpp"
#include "assets.hpp"

// A small front-end folder (tests/data/assets) packed by the build's own
// packer into a table of its own.
namespace vno::fixture {
// Declared here and defined by the generated table. The separate namespace keeps it apart from
// vno::packed_assets(), which the tests at the end call in this same program.
std::span<const PackedAsset> packed_assets();
}

namespace {

using vno::AssetResponse;
using vno::PackedAsset;

std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

// Each row must end in status 200, even for a file that isn't in the table, because unknown paths
// get the page. The ".." row also ends at the page; the rule that ".." is kept as a plain segment
// is pinned by the AssetKey test.
TEST(ServeAsset, PathRulesAndFallbacks) {
  struct Case {
    const char* name;
    const char* path;
    const char* body_starts;
    const char* type;
  };
  const Case cases[] = {
      {"root", "/", "<!doctype html>\n<html", "text/html"},
      {"empty path", "", "<!doctype html>\n<html", "text/html"},
      {"index by name", "/index.html", "<!doctype html>\n<html", "text/html"},
      {"query ignored", "/index.html?x=1", "<!doctype html>\n<html", "text/html"},
      {"fragment ignored", "/index.html#top", "<!doctype html>\n<html", "text/html"},
      {"bundle", "/assets/index-3f9a1c.js", "export const main", "text/javascript"},
      {"doubled slash", "/assets//index-3f9a1c.js", "export const main", "text/javascript"},
      {"dot segment", "/assets/./index-3f9a1c.js", "export const main", "text/javascript"},
      {"backslash separates", "/assets\\index-3f9a1c.js", "export const main", "text/javascript"},
      {"trailing slash dropped", "/assets/index-3f9a1c.js/", "export const main", "text/javascript"},
      {"stylesheet", "/assets/index-3f9a1c.css", "body {", "text/css"},
      {"module worker", "/assets/pdf.worker.min-77aa01.mjs", "self.onmessage", "text/javascript"},
      {"percent-encoded letter", "/assets/%69ndex-3f9a1c.js", "export const main", "text/javascript"},
      {"percent-encoded UTF-8 name", "/assets/caf%C3%A9.txt", "coffee", "text/plain"},
      {"json", "/assets/data.json", "{\"a\":1}", "application/json"},
      {"svg by extension", "/assets/icon.svg", "<svg", "image/svg+xml"},
      {"wasm by signature", "/pdfjs/wasm/openjpeg.wasm", "", "application/wasm"},
      {"font by signature", "/assets/Lato-Regular.ttf", "", "application/font-sfnt"},
      {"gzip by signature", "/ocr/lang/eng.traineddata.gz", "", "application/gzip"},
      {"licence without extension", "/pdfjs/cmaps/LICENSE", "Copyright notice", "text/html"},
      {"path + .html", "/about", "<!doctype html><title>about", "text/html"},
      {"path + /index.html", "/docs", "<!doctype html><title>docs", "text/html"},
      {"client-side route", "/editor/doc/3", "<!doctype html>\n<html", "text/html"},
      {"missing script falls back to the page", "/assets/nope.js", "<!doctype html>\n<html", "text/html"},
      {"parent segment stays a segment", "/assets/../index.html", "<!doctype html>\n<html", "text/html"},
  };
  auto table = vno::fixture::packed_assets();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null argument means no warm files, so each body is unpacked from the table. The last
    // argument is the policy text expected back in the header.
    AssetResponse r = vno::serve_asset(table, c.path, nullptr, "script-src 'self'");
    EXPECT_EQ(r.status, 200);
    // Every string starts with "", so for the wasm, font and gzip rows this line passes whatever
    // the body is. Those rows test the status, type and headers.
    EXPECT_TRUE(r.body.starts_with(c.body_starts)) << r.body.substr(0, 40);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vno://localhost");
    // Every answer carries the policy: a worker's script sets the worker's own.
    EXPECT_EQ(header(r, "Content-Security-Policy"), "script-src 'self'");
  }
  // Without a policy argument the header is left out altogether, not sent empty.
  EXPECT_EQ(header(vno::serve_asset(table, "/"), "Content-Security-Policy"), "<none>");
}

TEST(ServeAsset, BinaryFilesComeBackByteForByte) {
  auto r = vno::serve_asset(vno::fixture::packed_assets(), "/pdfjs/wasm/openjpeg.wasm");
  // The length 8 is needed because the data starts with a zero byte: built from the bare literal,
  // the expected string would end there and be empty.
  EXPECT_EQ(r.body, std::string("\0asm\1\0\0\0", 8));
}

// Packs test data the way table entries are stored. The callers keep each result in a named local
// declared before the table, so the bytes outlive every use of the table.
std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which the resize
  // below cuts the buffer to.
  size_t size = out.size();
  // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
  // that returns a string.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(ServeAsset, TableWithoutThePageAnswers500) {
  const std::string js = brotli("let x;");
  // The third field is the unpacked size: "let x;" is 6 bytes. This table has no /index.html, so
  // there is no page to fall back to.
  const PackedAsset table[] = {{"/assets/app.js", js, 6}};
  auto r = vno::serve_asset(table, "/missing/file%20name");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  // The message carries the decoded path without its leading slash: "/missing/file%20name" becomes
  // "missing/file name".
  EXPECT_EQ(r.body, "asset not found: missing/file name");
  // A missing page matters only to paths that need the fallback; a file that is in the table is
  // still served.
  EXPECT_EQ(vno::serve_asset(table, "/assets/app.js").body, "let x;");
}

TEST(LookupAsset, BrokenStreamsCountAsAbsent) {
  const std::string page = brotli("<!doctype html><p>page");
  const std::string good = brotli("abc");
  const std::string truncated = good.substr(0, good.size() / 2);
  const PackedAsset table[] = {
      {"/a.txt", good, 3},
      {"/b.txt", "not brotli at all", 10},
      {"/c.txt", truncated, 3},
      {"/d.txt", good, 4},  // recorded size disagrees with the stream
      {"/index.html", page, 22},
  };
  EXPECT_EQ(vno::lookup_asset(table, "/a.txt"), "abc");
  EXPECT_EQ(vno::lookup_asset(table, "/A.txt"), std::nullopt);  // keys are case-sensitive
  // The lookup compares keys as given. Adding the leading slash and cleaning up the path happen
  // before it, in the serving step.
  EXPECT_EQ(vno::lookup_asset(table, "a.txt"), std::nullopt);
  for (const char* key : {"/b.txt", "/c.txt", "/d.txt"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(vno::lookup_asset(table, key), std::nullopt);
    // A broken file is served like a missing one: the page instead.
    EXPECT_TRUE(vno::serve_asset(table, key).body.starts_with("<!doctype html>"));
  }
}

// The byte FF can't occur in UTF-8. In the page it is replaced by U+FFFD, the three bytes EF BF
// BD, so the 11 recorded bytes are served as 13. In the .bin file it must come through untouched.
TEST(ServeAsset, PagesAreTextOtherFilesBytes) {
  const std::string page = brotli("<p>caf\xFF</p>");
  const std::string data = brotli("caf\xFF");
  const PackedAsset table[] = {{"/data.bin", data, 4}, {"/index.html", page, 11}};
  EXPECT_EQ(vno::serve_asset(table, "/").body, "<p>caf\xEF\xBF\xBD</p>");
  EXPECT_EQ(vno::serve_asset(table, "/data.bin").body, "caf\xFF");
}

TEST(PageReferences, OwnRootRelativeAddressesOnly) {
  const std::string html =
      "<script type=\"module\" src=\"/assets/index-1.js\"></script>\n"
      "<link rel=\"stylesheet\" href=\"/assets/index-1.css?v=2\">\n"
      "<link rel=\"icon\" href=\"https://example.com/x.ico\">\n"
      "<img src=\"//cdn.example.com/a.png\"><img data-src=\"/lazy.png\">\n"
      "<a href=\"relative.html\"></a><script src=\"/assets/index-1.js\"></script>\n"
      "<link href=\"/fonts/caf%C3%A9.ttf\">";
  // Left out are the https address, the "//" address on another host, data-src, and the relative
  // link. The second mention of index-1.js adds nothing, "?v=2" is cut off, and %C3%A9 is decoded
  // to é. The order is that of first mention.
  EXPECT_EQ(vno::page_references(html),
            (std::vector<std::string>{"/assets/index-1.js", "/assets/index-1.css", "/fonts/café.ttf"}));
  // An attribute value whose quote never closes gives no reference, instead of one that runs to
  // the end of the text.
  EXPECT_TRUE(vno::page_references("<p src=\"/never closed").empty());
}

TEST(WarmAssets, ThePageAndItsFilesAreReadyOnceEach) {
  const std::string page_text =
      "<!doctype html><script src=\"/app.js\"></script><link href=\"/app.css\">"
      "<link href=\"/missing.css\"><link href=\"/broken.css\">";
  const std::string page = brotli(page_text);
  const std::string js = brotli("let x;");
  const std::string css = brotli("p{}");
  const std::string other = brotli("other");
  const PackedAsset table[] = {
      {"/app.css", css, 3},
      {"/app.js", js, 6},
      {"/broken.css", "not brotli", 3},
      {"/index.html", page, page_text.size()},
      {"/other.txt", other, 5},
  };
  // Construction starts the background unpacking, and wait() returns once it is through, so the
  // takes below don't depend on timing.
  vno::WarmAssets warm(table);
  warm.wait();
  EXPECT_EQ(warm.take("/app.js"), "let x;");
  EXPECT_EQ(warm.take("/app.js"), std::nullopt);  // handed out once, then gone
  EXPECT_EQ(warm.take("/other.txt"), std::nullopt);  // the page doesn't name it
  EXPECT_EQ(warm.take("/missing.css"), std::nullopt);
  EXPECT_EQ(warm.take("/broken.css"), std::nullopt);

  // Asked before the thread is through, the page and its files are waited
  // for, not missed.
  {
    vno::WarmAssets early(table);
    EXPECT_EQ(early.take("/index.html"), page_text);
    EXPECT_EQ(early.take("/app.css"), "p{}");
  }

  // Served through the warm files or not, every answer is the same.
  for (const char* path : {"/", "/app.css", "/app.js", "/app.js", "/other.txt", "/broken.css"}) {
    SCOPED_TRACE(path);
    // A new object for each path, since a take removes the entry. "/broken.css" is in the list to
    // show that the fallback to the page is the same on both routes.
    vno::WarmAssets again(table);
    const auto plain = vno::serve_asset(table, path);
    const auto warmed = vno::serve_asset(table, path, &again);
    EXPECT_EQ(warmed.status, plain.status);
    EXPECT_EQ(warmed.content_type, plain.content_type);
    EXPECT_EQ(warmed.body, plain.body);
  }
}

TEST(WarmAssets, TheFilesTheBuildListsForTheStartAreReadyToo) {
  const std::string page_text = "<script src=\"/app.js\"></script>";
  // The lines mix what the parser must cope with: a CRLF ending, a blank line, text without a
  // leading slash, a "//" address, a file the table lacks, a file the page names too, and a last
  // line with no line break.
  const std::string list_text = "/worker.js\r\n\nnot a path\n//elsewhere/x.js\n/missing.js\n/app.js\n/chunk.js";
  const std::string page = brotli(page_text);
  const std::string list = brotli(list_text);
  const std::string js = brotli("let x;");
  const std::string worker = brotli("onmessage = null;");
  const std::string chunk = brotli("export {};");
  const std::string other = brotli("other");
  const PackedAsset table[] = {
      {"/app.js", js, 6},
      {"/chunk.js", chunk, 10},
      {"/index.html", page, page_text.size()},
      {"/other.js", other, 5},
      {"/start-files.txt", list, list_text.size()},
      {"/worker.js", worker, 17},
  };
  vno::WarmAssets warm(table);
  warm.wait();
  EXPECT_EQ(warm.take("/worker.js"), "onmessage = null;");
  EXPECT_EQ(warm.take("/chunk.js"), "export {};");
  // Named by both the page and the list, it is decompressed once.
  EXPECT_EQ(warm.take("/app.js"), "let x;");
  EXPECT_EQ(warm.take("/app.js"), std::nullopt);
  EXPECT_EQ(warm.take("/other.js"), std::nullopt);
  EXPECT_EQ(warm.take("/missing.js"), std::nullopt);

  // Parsing looks at the text alone, so /missing.js stays in the list and is dropped only when the
  // table turns out not to have it. The "\r" must be gone from /worker.js, or its key would not
  // match.
  EXPECT_EQ(vno::listed_files(list_text), (std::vector<std::string>{"/worker.js", "/missing.js", "/app.js", "/chunk.js"}));
  EXPECT_TRUE(vno::listed_files("").empty());
}

// With no page there is nothing to read references from. Taking must still return instead of
// waiting for good, and serving through the empty object must fall through to the table.
TEST(WarmAssets, ATableWithoutAPageWarmsNothing) {
  const std::string js = brotli("let x;");
  const PackedAsset table[] = {{"/app.js", js, 6}};
  vno::WarmAssets warm(table);
  warm.wait();
  EXPECT_EQ(warm.take("/index.html"), std::nullopt);
  EXPECT_EQ(vno::serve_asset(table, "/app.js", &warm).body, "let x;");
}

// The bytes are judged first and the path's extension second, apart from .svg, where the extension
// decides at once. Extensions are compared with case, and an unknown or absent one gives
// text/html.
TEST(ContentType, SignatureFirstThenExtension) {
  struct Case {
    const char* name;
    const char* path;
    // A std::string so that a row can hold zero bytes, which takes an explicit length as in the
    // wasm and TrueType rows. The gzip row has no length and so carries just 1F 8B 08, which is
    // enough to be recognised.
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {
      {"bin", "/x.bin", "zz", "application/octet-stream"},
      {"css", "/x.css", "a{}", "text/css"},
      {"less", "/x.less", "a{}", "text/css"},
      {"sass", "/x.sass", "a{}", "text/css"},
      {"styl", "/x.styl", "a{}", "text/css"},
      {"csv", "/x.csv", "a,b", "text/csv"},
      {"html", "/x.html", "hi", "text/html"},
      {"ico", "/x.ico", "zz", "image/vnd.microsoft.icon"},
      {"js", "/x.js", "1", "text/javascript"},
      {"mjs", "/x.mjs", "1", "text/javascript"},
      {"json", "/x.json", "{}", "application/json"},
      {"jsonld", "/x.jsonld", "{}", "application/ld+json"},
      {"mp4", "/x.mp4", "zz", "video/mp4"},
      {"rtf", "/x.rtf", "zz", "application/rtf"},
      {"svg", "/x.svg", "<svg/>", "image/svg+xml"},
      {"txt", "/x.txt", "plain", "text/plain"},
      {"unknown extension", "/x.bcmap", "zz", "text/html"},
      {"no extension: the whole path", "/LICENSE", "text", "text/html"},
      {"extension case matters", "/x.JS", "1", "text/html"},
      {"wasm signature beats extension", "/x.js", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"gzip signature", "/x.bin", "\x1F\x8B\x08\0", "application/gzip"},
      {"truetype signature", "/x.dat", std::string("\0\1\0\0", 4), "application/font-sfnt"},
      {"html signature", "/x.txt", "  <!DOCTYPE html><html>", "text/html"},
      {"svg skips the signature test", "/x.svg", "<!DOCTYPE html><html>", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::content_type_for(c.path, c.bytes), c.type);
  }
}

// The input has no leading slash and the key gains one. Empty and "." segments vanish, a backslash
// separates like a slash, and ".." is kept, so "a/../b" becomes "/a/../b" and not "/b".
TEST(AssetKey, SegmentsNormalised) {
  struct Case {
    const char* in;
    const char* key;
  };
  const Case cases[] = {
      {"index.html", "/index.html"},     {"a//b", "/a/b"},   {"a/./b", "/a/b"},
      {"a\\b", "/a/b"},                  {"a/../b", "/a/../b"}, {"./", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vno::asset_key(c.in), c.key);
  }
}

TEST(ProgramTable, ServesItsPage) {
  auto r = vno::serve_asset(vno::packed_assets(), "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_NE(r.body.find("Vornelo PDF"), std::string::npos);
}

TEST(ProgramTable, ThePageHasNoScriptThePolicyWouldStop) {
  // The policy runs only scripts from our own files: a script written into
  // the page, or a handler in an attribute, would leave the window blank.
  const std::string page = vno::serve_asset(vno::packed_assets(), "/").body;
  // HTML tag and attribute names ignore case while find() doesn't, so the search runs on a lowered
  // copy.
  std::string lower = page;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t scripts = 0;
  for (std::size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at + 1)) {
    const std::size_t end = lower.find('>', at);
    // Stops the test here, because the substr calls below make no sense without an end: npos + 1
    // wraps to 0.
    ASSERT_NE(end, std::string::npos);
    const std::string tag = lower.substr(at, end - at);
    // The space before src keeps an attribute such as data-src from counting.
    EXPECT_NE(tag.find(" src=\""), std::string::npos) << tag;
    // The 9 characters after ">" must be the closing tag itself, so even a single space between
    // the tags fails.
    EXPECT_EQ(lower.substr(end + 1, 9), "</script>") << "a script with a body: " << tag;
    ++scripts;
  }
  // A build without the front end (the sanitizer build) packs a placeholder
  // page with no script of its own.
  if (lower.find("built without its front end") == std::string::npos) {
    EXPECT_GE(scripts, 1u);
  }
  // The leading space ties each handler to the start of an attribute name. "javascript:" has none
  // because it sits inside a value, right after the quote.
  for (const char* handler : {" onload=", " onerror=", " onclick=", "javascript:"})
    EXPECT_EQ(lower.find(handler), std::string::npos) << handler;
}

}  // namespace
