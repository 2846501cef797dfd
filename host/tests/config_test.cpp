/*
 * Checks the application's built-in configuration: the stored JSON document, the bundle list read
 * from it, the window icon, the context put together at start and the version parser. Several
 * tests hold the built-in data against the source tree under VNO_SOURCE_DIR, so that tree must be
 * present when they run. Others pin exact values and error texts, so an edit to app.json may have
 * to be matched here. Two small helpers turn a document and a policy into plain containers that
 * can be compared.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_table.hpp"
#include "config.hpp"

namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

// ordered_json keeps keys in the order they were read; the plain json type would sort them and the
// order checks would prove nothing. A null value, such as operator[] adds for a missing key, gives
// an empty list.
std::vector<std::string> keys_of(const ordered& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(StoredDocument, ParsesWithItsBundleAsBuilt) {
  auto bundle = vno::stored_bundle();
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->external_bin, std::vector<std::string>{"binaries/qpdf"});
  // Each pair is a path in the repository and the path it gets once installed. Vectors compare
  // element by element, so the order of the resources counts too.
  const std::vector<std::pair<std::string, std::string>> resources = {
      {"licenses/qpdf-LICENSE.txt", "licenses/qpdf-LICENSE.txt"},
      {"licenses/qpdf-NOTICE.md", "licenses/qpdf-NOTICE.md"},
      {"licenses/OFL-Allura.txt", "licenses/OFL-Allura.txt"},
      {"licenses/OFL-GreatVibes.txt", "licenses/OFL-GreatVibes.txt"},
      {"licenses/OFL-Sacramento.txt", "licenses/OFL-Sacramento.txt"},
      {"licenses/OFL-Lato.txt", "licenses/OFL-Lato.txt"},
      {"licenses/OFL-Roboto.txt", "licenses/OFL-Roboto.txt"},
      {"licenses/OFL-OpenSans.txt", "licenses/OFL-OpenSans.txt"},
      {"licenses/OFL-Lora.txt", "licenses/OFL-Lora.txt"},
      {"licenses/OFL-JetBrainsMono.txt", "licenses/OFL-JetBrainsMono.txt"},
      {"licenses/OFL-Caveat.txt", "licenses/OFL-Caveat.txt"},
  };
  EXPECT_EQ(bundle->resources, resources);
  // Every resource the installation carries is in the repository.
  for (const auto& [source, installed] : bundle->resources) {
    SCOPED_TRACE(source);
    // file_size throws when the file is missing, which also fails the test. The 100-byte floor
    // catches a text that is present but empty or cut to a stub.
    EXPECT_GT(fs::file_size(fs::path(VNO_SOURCE_DIR) / source), 100u);
  }
}

TEST(StoredDocument, KeepsItsKeyOrder) {
  auto doc = ordered::parse(vno::stored_config_document());
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"$schema", "productName", "version", "identifier", "build",
                                                     "app", "bundle", "plugins"}));
  EXPECT_EQ(keys_of(doc["build"]),
            (std::vector<std::string>{"frontendDist", "devUrl", "beforeDevCommand", "beforeBuildCommand"}));
  EXPECT_EQ(keys_of(doc["app"]), (std::vector<std::string>{"windows", "security"}));
  ASSERT_EQ(doc["app"]["windows"].size(), 1u);
  EXPECT_EQ(keys_of(doc["app"]["windows"][0]),
            (std::vector<std::string>{"label", "create", "title", "width", "height", "minWidth", "minHeight",
                                      "resizable", "fullscreen", "center", "decorations", "transparent",
                                      "shadow"}));
  auto bundle_keys = keys_of(doc["bundle"]);
  const std::vector<std::string> in_order = {"active", "targets", "icon", "publisher", "copyright", "category",
                                             "shortDescription", "longDescription", "fileAssociations",
                                             "externalBin", "resources", "createUpdaterArtifacts"};
  // The linux section may be present or absent and may stand anywhere in the bundle; the remaining
  // keys must still come in this order.
  std::erase_if(bundle_keys, [](const std::string& k) { return k == "linux"; });
  EXPECT_EQ(bundle_keys, in_order);
  EXPECT_EQ(keys_of(doc["plugins"]["updater"]).at(0), "pubkey");
  // The stored document is the one in the repository.
  EXPECT_EQ(doc, ordered::parse(std::ifstream(fs::path(VNO_SOURCE_DIR) / "app.json")));
}

TEST(StoredBundle, MalformedDocuments) {
  struct Case {
    const char* name;
    const char* doc;
    const char* error;
  };
  // Text that doesn't parse and JSON that isn't an object share one message. The bundle rows tell
  // a wrong container from a wrong entry inside it.
  const Case cases[] = {
      {"not JSON", "{", "invalid configuration document"},
      {"not an object", "[]", "invalid configuration document"},
      {"no bundle", "{}", "configuration document has no bundle"},
      {"externalBin not a list", R"({"bundle":{"externalBin":"qpdf"}})", "bundle.externalBin is not a list"},
      {"externalBin with a number", R"({"bundle":{"externalBin":[1]}})", "bundle.externalBin holds a non-text entry"},
      {"resources a number", R"({"bundle":{"resources":3}})", "bundle.resources is neither a map nor a list"},
      {"resource target not text", R"({"bundle":{"resources":{"a":1}}})", "bundle.resources holds a non-text entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vno::parse_stored_bundle(c.doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // In list form a resource has no separate target, so its source path doubles as the installed
  // one: a/b.txt gives the pair a/b.txt, a/b.txt. An empty externalBin list is valid and gives no
  // binaries.
  auto list = vno::parse_stored_bundle(R"({"bundle":{"resources":["a/b.txt"],"externalBin":[]}})");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->resources, (std::vector<std::pair<std::string, std::string>>{{"a/b.txt", "a/b.txt"}}));
  EXPECT_TRUE(list->external_bin.empty());
}

TEST(WindowIcon, IsThe16PixelIconAsRgba) {
  auto icon = vno::window_icon_rgba();
  // 16 x 16 pixels at 4 bytes each make 1024 bytes.
  EXPECT_EQ(icon.size(), 1024u);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = (fs::path(VNO_SOURCE_DIR) / "icons/16x16.png").string();
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 16u);
  // The begin call has filled in the file's own format. Setting RGBA before the buffer is sized
  // makes PNG_IMAGE_SIZE count 4 bytes per pixel and makes the finish call convert to that layout.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // No background is given because alpha is kept, a stride of 0 means rows packed without gaps,
  // and a format without a palette needs no colour map.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(pixels.size(), 1024u);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.begin()));
}

TEST(Context, FromTheStoredDocument) {
  auto ctx = vno::generate_context(vno::packed_assets());
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Vornelo PDF");
  EXPECT_EQ(c.version, "0.2.3");
  EXPECT_EQ(c.identifier, "com.vornelo.pdf");
  EXPECT_EQ(vno::app_identifier(), "com.vornelo.pdf");
  EXPECT_EQ(vno::portable_identifier(), "com.vornelo.pdf.portable");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.window("other"), nullptr);
  EXPECT_FALSE(w->create);
  // The stored window has no url key, so this value is a default supplied while the context is
  // built.
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Vornelo PDF");
  EXPECT_EQ(w->width, 1200.0);
  EXPECT_EQ(w->height, 800.0);
  EXPECT_EQ(w->min_width, 900.0);
  EXPECT_EQ(w->min_height, 600.0);
  EXPECT_TRUE(w->resizable);
  EXPECT_FALSE(w->fullscreen);
  EXPECT_TRUE(w->center);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->transparent);
  EXPECT_FALSE(w->shadow);
  ASSERT_TRUE(c.csp.has_value());
  EXPECT_FALSE(c.asset_protocol);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.external_bin, std::vector<std::string>{"binaries/qpdf"});
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  EXPECT_TRUE(c.updater.contains("pubkey"));
  EXPECT_EQ(c.updater["endpoints"].size(), 1u);
  EXPECT_TRUE(c.updater["endpoints"][0].get<std::string>().starts_with("https://"));

  EXPECT_EQ(ctx.package.name, "Vornelo PDF");
  EXPECT_EQ(ctx.package.version, (vno::SemVer{0, 2, 3, "", ""}));
  EXPECT_EQ(ctx.package.version_text, "0.2.3");
  EXPECT_EQ(ctx.package.authors, "Vornelo");
  EXPECT_EQ(ctx.package.description, "Vornelo PDF - view, edit, sign and convert PDFs");
  EXPECT_EQ(ctx.package.package_name, "vornelo-pdf");
  EXPECT_NE(ctx.permissions, nullptr);
  // Addresses are compared, not contents: the context refers to the packed assets and the icon in
  // place and must not hold copies.
  EXPECT_EQ(ctx.assets.data(), vno::packed_assets().data());
  EXPECT_EQ(ctx.window_icon.data(), vno::window_icon_rgba().data());
}

// The directives of a policy text: name -> its sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream parts(policy);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::istringstream words(part);
    std::string name, source;
    // A trailing or doubled semicolon leaves a part without words, which is no directive.
    if (!(words >> name)) continue;
    // Taken by reference, so a name that comes twice gathers the sources of both, and one without
    // sources still gets an entry with an empty list.
    auto& sources = out[name];
    while (words >> source) sources.push_back(source);
  }
  return out;
}

TEST(Context, ThePolicyRunsOnlyOurOwnScripts) {
  // The page can read and write the user's files through the commands: one
  // script smuggled in through a parser flaw must not run.
  const auto c = vno::generate_context({}).config;
  ASSERT_TRUE(c.csp);
  // Not const: d[name] on a missing directive adds an empty list, so the comparisons with a list
  // below fail with a readable message.
  auto d = directives(*c.csp);
  using list = std::vector<std::string>;
  EXPECT_EQ(d["script-src"], (list{"'self'", "'wasm-unsafe-eval'"}));
  EXPECT_EQ(d["default-src"], list{"'self'"});
  EXPECT_EQ(d["object-src"], list{"'none'"});
  EXPECT_EQ(d["base-uri"], list{"'none'"});
  // Workers and frames from our own files only, never from data or blobs
  // a page could make up.
  for (const char* name : {"worker-src", "child-src", "frame-src"}) EXPECT_EQ(d[name], list{"'self'"}) << name;
  // Nothing that could carry a script is loosened anywhere.
  for (const auto& [name, sources] : d)
    for (const auto& source : sources) {
      // Sources are compared as whole tokens, so the 'wasm-unsafe-eval' allowed above doesn't
      // match here.
      EXPECT_NE(source, "'unsafe-eval'") << name;
      EXPECT_NE(source, "*") << name;
      if (name != "style-src") EXPECT_NE(source, "'unsafe-inline'") << name;
    }
  EXPECT_EQ(d["connect-src"].front(), "'self'");
  EXPECT_NE(std::find(d["connect-src"].begin(), d["connect-src"].end(), "vno-ipc://localhost"),
            d["connect-src"].end())
      << "the commands' scheme";
}

TEST(SemVer, Parsing) {
  struct Case {
    const char* text;
    std::optional<vno::SemVer> v;
  };
  // A leading zero is refused in the three numbers (01.2.3) and in a numeric pre-release part
  // (1.2.3-01), but kept as text in build metadata (1.0.0+007). Exactly three numbers are needed,
  // and a dash must be followed by something.
  const Case cases[] = {
      {"0.2.3", vno::SemVer{0, 2, 3, "", ""}},
      {"1.0.0-rc.1+build.7", vno::SemVer{1, 0, 0, "rc.1", "build.7"}},
      {"10.20.30", vno::SemVer{10, 20, 30, "", ""}},
      {"1.0.0+007", vno::SemVer{1, 0, 0, "", "007"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.x", std::nullopt},
      {"", std::nullopt},
      {"v1.2.3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vno::parse_semver(c.text), c.v);
  }
}

}  // namespace
