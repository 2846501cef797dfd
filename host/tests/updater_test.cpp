/*
 * Exercises the updater from version ordering and settings, through feed checks, to the commands
 * the page calls. Site is a local TLS server with an answer per path, and SigningKey makes the
 * signatures, matching or deliberately not. UpdaterFixture puts both into an UpdaterEnv managed by
 * the app's state, so the commands take their settings, transport and installer from the test. A
 * typical command test publishes a feed and a package, runs the download and then the install, and
 * checks the reply, the recorded events and the packages the installer received.
 */
#include "updater.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "minisign.hpp"
#include "portable_update.hpp"
#include "support/fake_app.hpp"
#include "support/packages.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace vno {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::ServerRequest;
using testing::ServerResponse;
using testing::SigningKey;
using testing::TlsServer;

// Throws on text that doesn't parse, so a typo in a test's version literal shows up with that text
// instead of as a read of an empty optional.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  if (!parsed) throw std::runtime_error(std::string("bad test version ") + text);
  return *parsed;
}

// A feed server whose answers the test sets per path.
struct Site {
  // Guards routes: a test may replace an answer with set() while the server's handler is looking
  // one up.
  std::mutex mutex;
  std::map<std::string, ServerResponse> routes;
  // Declared after mutex and routes because its handler uses both: members are destroyed in
  // reverse order, so the server goes first while they still exist. The handler returns a copy of
  // the stored answer, so a later set() can't change a response already being sent.
  TlsServer server{[this](const ServerRequest& r) {
    std::lock_guard lock(mutex);
    auto it = routes.find(r.path);
    if (it == routes.end()) return ServerResponse{404, {}, "no such file"};
    return it->second;
  }};

  // Replaces any earlier answer for the path, which lets one test serve several feeds in turn from
  // the same address.
  void set(const std::string& path, ServerResponse response) {
    std::lock_guard lock(mutex);
    routes[path] = std::move(response);
  }
  void feed(const json& doc) { set("/feed.json", {200, {{"Content-Type", "application/json"}}, doc.dump()}); }
  // Each call makes a new transport, given the test server's own CA file so that its certificate
  // can be verified.
  std::shared_ptr<platform::Transport> transport() {
    return platform::curl_transport({server.ca_file().string(), false});
  }
  // Matches the exact path. The comparison adds 1 or 0 for each recorded request, so two fetches
  // of /pkg.zip among five requests give 2.
  int count(const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

// The first key the updater looks for on this machine when no bundle type is given; the feeds
// built here put their package under it.
std::string platform_key() { return platform_keys(std::nullopt).front(); }

// Builds a feed with one platform entry. Missing notes are written as an explicit JSON null rather
// than left out, and the version is only a label here: the signature passed in carries its own,
// which may differ.
json feed_for(const std::string& version, const std::string& url, const std::string& signature,
              std::optional<std::string> notes = std::nullopt) {
  json doc = {{"version", version}, {"pub_date", "2026-11-02T10:00:00Z"}};
  doc["notes"] = notes ? json(*notes) : json(nullptr);
  doc["platforms"] = {{platform_key(), {{"url", url}, {"signature", signature}}}};
  return doc;
}

// Build metadata takes part in the order here, though Semantic Versioning ignores it for
// precedence: 0.2.3+1 ranks above 0.2.3, so a rebuild of the same version can be offered. Numeric
// parts compare as numbers, which puts beta.2 below beta.11 and +2 below +10.
TEST(UpdaterVersions, PrecedenceIncludesPreReleaseAndBuild) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"0.2.4-beta", "0.2.3", 1},       {"0.2.3-beta", "0.2.3", -1},
      {"0.2.3+1", "0.2.3", 1},          {"0.2.3", "0.2.3", 0},
      {"0.10.0", "0.9.9", 1},           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},      {"1.0.0+2", "1.0.0+10", -1},
      {"1.0.0+a", "1.0.0+9", 1},        {"1.0.0-1+b", "1.0.0-1+a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int r = compare_versions(v(c.a), v(c.b));
    // Reduces the result to -1, 0 or 1, since only its sign matters: 7 gives 1 - 0 = 1 and -3
    // gives 0 - 1 = -1. The swapped call below must give the opposite sign, which catches an order
    // that isn't symmetric.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    int back = compare_versions(v(c.b), v(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  EXPECT_EQ(version_text(v("1.2.3-rc.1+build.5")), "1.2.3-rc.1+build.5");
}

TEST(UpdaterSettingsTest, EndpointsMustBeHttpsAndPortableAsksThePortableFeed) {
  json config = {{"pubkey", "k"}, {"endpoints", {"https://example.invalid/downloads/pdf-latest.json"}}};
  auto installed = build_updater(config, v("0.2.3"), false);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->endpoints, std::vector<std::string>{"https://example.invalid/downloads/pdf-latest.json"});
  // The same configuration serves both kinds of copy: the portable flag alone turns
  // pdf-latest.json into pdf-portable-latest.json, and the rest of the address stays as it is.
  auto portable = build_updater(config, v("0.2.3"), true);
  ASSERT_TRUE(portable) << portable.error();
  EXPECT_EQ(portable->endpoints,
            std::vector<std::string>{"https://example.invalid/downloads/pdf-portable-latest.json"});

  json plain = {{"pubkey", "k"}, {"endpoints", {"http://example.invalid/feed.json"}}};
  auto refused = build_updater(plain, v("0.2.3"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdaterSettingsTest, PlainHttpOnlyToTheLoopbackAndOnlyWhenAllowed) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8123/feed.json", true},
      {"http://localhost/feed.json", true},
      {"http://[::1]:9/feed.json", true},
      {"http://127.0.0.10/feed.json", false},
      {"http://localhost.example.invalid/feed.json", false},
      {"http://example.invalid/feed.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    json config = {{"pubkey", "k"}, {"endpoints", {c.url}}};
    // Without the fourth argument even the loopback addresses are refused, so plain http needs
    // both a loopback host and the explicit permission.
    EXPECT_FALSE(build_updater(config, v("0.2.3"), false)) << "refused unless allowed";
    EXPECT_EQ(build_updater(config, v("0.2.3"), false, true).has_value(), c.allowed);
  }
}

TEST(UpdaterSettingsTest, TheShippedConfigurationIsUsable) {
  // A key that doesn't read, or a feed that isn't https, would make every
  // update fail on users' machines.
  const auto& updater = generate_context({}).config.updater;
  const std::string key = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(key.size(), 152u);
  // The configured key is base64 around the text of a minisign key, so it is decoded once here
  // before parse_minisign_public_key reads that text.
  auto text = base64_decode(key);
  ASSERT_TRUE(text);
  EXPECT_TRUE(parse_minisign_public_key(*text));
  auto settings = build_updater();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_FALSE(maker_site().empty());
}

TEST(UpdaterSettingsTest, EndpointPlaceholdersAreFilledIn) {
  UpdaterSettings s;
  s.current = v("0.2.3-rc.1");
  // The second placeholder is {{arch}} with its braces percent-encoded, and it has to be filled in
  // just like the plain ones. No bundle type is set, so the last one becomes "unknown".
  auto url = expand_endpoint("https://h/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}", s);
  // substr(6) drops the "linux-" at the front of the platform key and leaves the architecture.
  EXPECT_EQ(url, "https://h/linux/" + platform_key().substr(6) + "/0.2.3-rc.1/unknown");
}

// One feed answer and its expected outcome. There are three outcomes, not two: an error text means
// failure, an offered version means an update, and both empty means a successful check that found
// nothing newer.
struct FeedCase {
  const char* name;
  int status;
  std::string body;
  std::optional<std::string> offered;  // the version offered
  std::string error;                   // a part of the error text; empty: success
};

// Each case replaces the answer at the same path and runs a full check against it. The cases also
// pin the order of the steps: a feed without this platform's entry fails even at version 0.0.1,
// while an older version with the unreadable signature "s" succeeds without an offer, so the
// signature is judged only for a newer version.
TEST(UpdaterCheck, FeedCases) {
  Site site;
  const SigningKey signer = SigningKey::generate();
  UpdaterSettings settings;
  settings.endpoints = {site.server.url("/feed.json")};
  settings.current = v("0.2.3");
  settings.pubkey = signer.public_key_base64();
  auto transport = site.transport();
  const std::string key = platform_key();
  auto entry = [&](const std::string& signature) {
    return json{{key, {{"url", "https://h/p.zip"}, {"signature", signature}}}};
  };
  // Takes the two versions separately because the feed's label is unsigned, while the signature
  // names the version the package was made for. A feed saying 99.0.0 over a signature for 0.2.1 is
  // how an old package would pose as a new one.
  auto signed_as = [&](const std::string& feed_version, const std::string& signed_version) {
    return json{{"version", feed_version}, {"platforms", entry(signer.sign_release("pkg", signed_version))}}.dump();
  };
  // The ordinary case, where label and signature agree. With "v1.2.0" both carry the leading v,
  // and the offer still reads 1.2.0.
  auto plat = [&](const std::string& version) { return signed_as(version, version); };

  const FeedCase cases[] = {
      {"newer", 200, plat("0.3.0"), "0.3.0", ""},
      {"same", 200, plat("0.2.3"), std::nullopt, ""},
      {"older", 200, plat("0.1.9"), std::nullopt, ""},
      {"leading v dropped", 200, plat("v1.2.0"), "1.2.0", ""},
      {"several leading v dropped", 200, plat("vvv1.2.0"), "1.2.0", ""},
      {"pre-release of the next patch", 200, plat("0.2.4-beta"), "0.2.4-beta", ""},
      {"pre-release of this version", 200, plat("0.2.3-beta"), std::nullopt, ""},
      {"build metadata ranks above", 200, plat("0.2.3+1"), "0.2.3+1", ""},
      {"name instead of version", 200,
       json{{"name", "0.4.0"}, {"url", "https://h/p.zip"}, {"signature", signer.sign_release("pkg", "0.4.0")}}.dump(),
       "0.4.0", ""},
      {"signed with a leading v", 200, signed_as("0.3.0", "v0.3.0"), "0.3.0", ""},
      // The feed isn't signed: an older package labelled as newer is refused.
      {"older package offered as newer", 200, signed_as("99.0.0", "0.2.1"), std::nullopt,
       "The update feed offers version 99.0.0, but its package is signed as version 0.2.1, so the update was refused."},
      {"signed as another newer version", 200, signed_as("0.4.0", "0.3.0"), std::nullopt,
       "signed as version 0.3.0"},
      {"signature names no version", 200,
       json{{"version", "0.3.0"}, {"platforms", entry(signer.sign_base64("pkg"))}}.dump(), std::nullopt,
       "The update's signature doesn't name the version it was made for, so the update was refused."},
      {"version in the signature not semantic", 200, signed_as("0.3.0", "0.3"), std::nullopt,
       "doesn't name the version"},
      {"signed by another key", 200,
       json{{"version", "0.3.0"}, {"platforms", entry(SigningKey::generate().sign_release("pkg", "0.3.0"))}}.dump(),
       std::nullopt, "The signature was created with a different key than the one provided"},
      {"trusted comment changed", 200,
       [&] {
         // Edits the signature file inside its base64 wrapping. "version:0.2.1" is 13 characters,
         // and its replacement has the same length, so only the named version changes. Feed and
         // comment then agree on 9.0.0, which leaves the signature over the trusted comment as the
         // thing that exposes the edit.
         auto file = *base64_decode(signer.sign_release("pkg", "0.2.1"));
         file.replace(file.find("version:0.2.1"), 13, "version:9.0.0");
         return json{{"version", "9.0.0"}, {"platforms", entry(base64_encode(file))}}.dump();
       }(),
       std::nullopt, "the trusted comment was changed"},
      {"older and unsigned: no offer, nothing to judge", 200,
       json{{"version", "0.1.0"}, {"platforms", entry("s")}}.dump(), std::nullopt, ""},
      {"no content", 204, "", std::nullopt, ""},
      {"not found", 404, "", std::nullopt, "Could not fetch a valid release JSON from the remote"},
      {"not JSON", 200, "<html>", std::nullopt, "parse error"},
      {"no entry for this platform, even when older", 200,
       json{{"version", "0.0.1"}, {"platforms", {{"plan9-mips", {{"url", "https://h/p"}, {"signature", "s"}}}}}}
           .dump(),
       std::nullopt, "None of the fallback platforms `[\"" + key + "\"]` were found in the response `platforms` object"},
      {"top-level url missing", 200, json{{"version", "0.3.0"}, {"signature", "s"}}.dump(), std::nullopt,
       "the `url` field was not set on the updater response"},
      {"top-level signature missing", 200, json{{"version", "0.3.0"}, {"url", "https://h/p"}}.dump(), std::nullopt,
       "the `signature` field was not set on the updater response"},
      {"pub_date not RFC 3339", 200,
       json{{"version", "0.3.0"}, {"pub_date", "yesterday"}, {"url", "https://h/p"}, {"signature", "s"}}.dump(),
       std::nullopt, "invalid value for `pub_date`: "},
      {"version not semantic", 200, plat("1.2"), std::nullopt, "invalid value for `version`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.set("/feed.json", {c.status, {}, c.body});
    auto result = check_update(settings, *transport);
    // Errors are matched by a part of their text, because some carry further detail, such as the
    // JSON parser's position. An empty error string would be found in any text, so it stands for
    // success and is handled apart.
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether it found an update. A case without an offered version needs the first full and the
    // second empty.
    if (c.offered) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ(version_text((*result)->version), *c.offered);
    } else {
      EXPECT_FALSE(result->has_value());
    }
  }
  // The request asks for JSON and names the updater.
  auto requests = site.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("Accept").value_or(""), "application/json");
  EXPECT_NE(requests.back().header("User-Agent").value_or("").find("vornelo-pdf-updater/"), std::string::npos);
}

// The feed carries a package both at the top level and under this platform. The top-level
// signature "top" isn't a real one, so taking either field from there would show.
TEST(UpdaterCheck, PlatformEntryWinsOverTopLevelUrl) {
  Site site;
  const SigningKey signer = SigningKey::generate();
  UpdaterSettings settings{{site.server.url("/feed.json")}, signer.public_key_base64(), v("0.2.3"), std::nullopt};
  const std::string sig = signer.sign_release("platform package", "0.3.0");
  json doc = feed_for("0.3.0", "https://h/platform.zip", sig);
  doc["url"] = "https://h/top.zip";
  doc["signature"] = "top";
  site.feed(doc);
  auto result = check_update(settings, *site.transport());
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ((*result)->url, "https://h/platform.zip");
  EXPECT_EQ((*result)->signature, sig);
}

TEST(UpdaterCheck, TheHighestVersionOfferedIsRememberedAndNeverGoneBelow) {
  Site site;
  testing::TempDir dir;
  const SigningKey signer = SigningKey::generate();
  UpdaterSettings settings{{site.server.url("/feed.json")}, signer.public_key_base64(), v("0.2.3"), std::nullopt};
  // The test never creates the Data folder itself; the version has to be readable from this path
  // after the first check all the same.
  settings.versions_file = dir / "Data" / "updates.json";
  // Label and signature agree in these offers, so a refusal can come only from the version
  // remembered in the file, not from a mismatch between the two.
  auto offer = [&](const std::string& version) {
    site.feed(feed_for(version, "https://h/p.zip", signer.sign_release("pkg", version)));
    return check_update(settings, *site.transport());
  };

  // Seen from the running 0.2.3, both 0.5.0 and the later 0.4.0 are updates. Only the remembered
  // 0.5.0 tells them apart.
  auto got = offer("0.5.0");
  ASSERT_TRUE(got && got->has_value()) << (got ? "no offer" : got.error());
  EXPECT_EQ(highest_seen_version(settings.versions_file), v("0.5.0"));
  // A genuine but older release, validly signed, no longer counts: the feed
  // could otherwise hold the program back on a release with a known flaw.
  got = offer("0.4.0");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "The update feed offers version 0.4.0, older than version 0.5.0 it offered before, so the update was refused.");
  // The same one again, and a newer one, still do; the newer is remembered.
  got = offer("0.5.0");
  ASSERT_TRUE(got && got->has_value());
  got = offer("0.6.0-rc.1");
  ASSERT_TRUE(got && got->has_value());
  // A pre-release raises the mark too: after 0.6.0-rc.1 an offer of 0.5.0 would count as a step
  // back.
  EXPECT_EQ(highest_seen_version(settings.versions_file), v("0.6.0-rc.1"));
  // A refused offer is never remembered.
  site.feed(feed_for("7.0.0", "https://h/p.zip", signer.sign_release("pkg", "0.1.0")));
  // Labelled 7.0.0 but signed as 0.1.0. If the label were stored before the signature was judged,
  // one false feed would block every genuine release below 7.0.0.
  EXPECT_FALSE(check_update(settings, *site.transport()));
  EXPECT_EQ(highest_seen_version(settings.versions_file), v("0.6.0-rc.1"));
  // Nothing newer than the running version: nothing to refuse.
  got = offer("0.2.3");
  // 0.2.3 lies below the remembered 0.6.0-rc.1, yet this is no error: the comparison with the
  // running version comes first and ends the check without an offer.
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());

  // A file that doesn't read is as good as none.
  for (const char* text : {"", "not json", "[]", R"({"highest_version": 5})", R"({"highest_version": "x"})"}) {
    testing::write_bytes(settings.versions_file, text);
    EXPECT_EQ(highest_seen_version(settings.versions_file), std::nullopt) << text;
  }
  EXPECT_EQ(highest_seen_version(dir / "none.json"), std::nullopt);
}

TEST(UpdaterCheck, EndpointsAreAskedInTurn) {
  Site site;
  site.set("/bad.json", {200, {}, json{{"version", "0.3.0"}}.dump()});  // no url: not a valid feed
  const SigningKey signer = SigningKey::generate();
  site.feed(feed_for("0.5.0", "https://h/p.zip", signer.sign_release("pkg", "0.5.0")));
  auto transport = site.transport();

  // A missing feed and an invalid one are passed over when a later one is good.
  UpdaterSettings settings{{site.server.url("/missing.json"), site.server.url("/bad.json"),
                            site.server.url("/feed.json")},
                           signer.public_key_base64(), v("0.2.3"), std::nullopt};
  auto result = check_update(settings, *transport);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(version_text((*result)->version), "0.5.0");

  // An invalid feed and nothing better: its error is the answer.
  settings.endpoints = {site.server.url("/bad.json"), site.server.url("/missing.json")};
  result = check_update(settings, *transport);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the `url` field was not set on the updater response");
}

// --- the commands --------------------------------------------------------

struct UpdaterFixture : ::testing::Test {
  // Declared ahead of app and env, so the server is still running while those are destroyed.
  Site site;
  SigningKey key = SigningKey::generate();
  FakeApp app;
  // Shared with the app's state, so a test that assigns env->install after SetUp changes what the
  // commands call. The functions stored in it capture the fixture or a test's locals and must not
  // be called after those are gone.
  std::shared_ptr<UpdaterEnv> env = std::make_shared<UpdaterEnv>();
  // Guards installed in the default installer, which runs on whichever thread runs the install
  // command.
  std::mutex installed_mutex;
  std::vector<std::string> installed;  // packages the installer was handed
  Request request;

  void SetUp() override {
    env->build = [this]() -> std::expected<UpdaterSettings, std::string> {
      return UpdaterSettings{{site.server.url("/feed.json")}, key.public_key_base64(), v("0.2.3"), std::nullopt};
    };
    env->transport = site.transport();
    // Stands in for the real installer and always succeeds. It copies the package into a string,
    // because the view need not stay valid after the call.
    env->install = [this](App&, std::string_view package) -> std::expected<void, std::string> {
      std::lock_guard lock(installed_mutex);
      installed.emplace_back(package);
      return {};
    };
    app.state().manage(env);
  }

  // Calls the handler directly on the current thread with an empty request; the commands used here
  // are run without arguments.
  Reply run(Reply (*handler)(const Call&)) { return handler(Call{request, app}); }
  // The page's two steps: the download, then the install of what it kept.
  Reply update() {
    // A failed download is returned as it is and the install isn't tried, so a caller of update()
    // sees the error of the first step that failed.
    Reply got = run(cmd_download_update);
    if (!got.ok()) return got;
    return run(cmd_install_update);
  }

  // A feed of 0.3.0 without a package behind it.
  void feed(const std::string& version = "0.3.0", std::optional<std::string> notes = std::nullopt) {
    site.feed(feed_for(version, "https://h/p.zip", key.sign_release("pkg", version), notes));
  }

  // Publishes version 0.3.0 with a package that can really be fetched. The signature is passed in
  // rather than made here, so a test can pair the package with one for other bytes, another key or
  // another version.
  void offer(const std::string& package, const std::string& signature, ServerResponse::Length length =
                                                                            ServerResponse::Length::exact) {
    site.feed(feed_for("0.3.0", site.server.url("/pkg.zip"), signature, "Faster saving"));
    ServerResponse r{200, {{"Content-Type", "application/zip"}}, package};
    r.length = length;
    // Small pieces make a large package arrive in many steps: 300 KiB is 307200 bytes, or 75
    // pieces of 4096, which gives the progress events something to report.
    r.piece = 4096;
    site.set("/pkg.zip", r);
  }

  // Returns the payloads of one kind of event in the order they were recorded, which the progress
  // test relies on.
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [n, p] : app.events)
      if (n == name) out.push_back(p);
    return out;
  }
};

TEST_F(UpdaterFixture, CheckStoresTheOfferAndTellsThePage) {
  feed("0.3.0", "Faster saving");
  Reply reply = run(cmd_check_for_update);
  ASSERT_TRUE(reply.ok()) << reply.data;
  EXPECT_EQ(reply.data, R"({"current_version":"0.2.3","available":{"version":"0.3.0","notes":"Faster saving"}})");
  ASSERT_EQ(events("update-available").size(), 1u);
  EXPECT_EQ(events("update-available")[0], (json{{"version", "0.3.0"}, {"notes", "Faster saving"}}));
  // The offer is kept in the app's state as well as sent to the page, so it can be asked for later
  // without another check.
  EXPECT_EQ(update_state(app)->get(), (UpdateInfo{"0.3.0", "Faster saving"}));

  // A failing check leaves the offer alone.
  site.set("/feed.json", {200, {}, "not json"});
  // An unreadable feed says nothing about whether the earlier offer still stands, so the check
  // reports its error and the stored offer remains.
  EXPECT_FALSE(run(cmd_check_for_update).ok());
  EXPECT_TRUE(update_state(app)->get().has_value());

  // Nothing newer empties it, without an event.
  feed("0.2.3");
  reply = run(cmd_check_for_update);
  ASSERT_TRUE(reply.ok()) << reply.data;
  EXPECT_EQ(reply.data, R"({"current_version":"0.2.3","available":null})");
  EXPECT_EQ(events("update-available").size(), 1u);
  // The status command reports running_version(), the program's own version, while the check above
  // reports the 0.2.3 that the fixture's settings give. The two strings may therefore differ in
  // this test.
  EXPECT_EQ(run(cmd_get_update_status).data, R"({"current_version":")" + version_text(running_version()) +
                                                 R"(","available":null})");
}

TEST_F(UpdaterFixture, InstallDownloadsVerifiesAndHandsOverWithProgress) {
  const std::string package(300 * 1024, 'p');
  offer(package, key.sign_release(package, "0.3.0"));
  Reply reply = update();
  ASSERT_TRUE(reply.ok()) << reply.data;
  EXPECT_EQ(reply.data, "null");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0], package);

  auto progress = events("update-progress");
  // How many events arrive depends on how the transfer is cut up, so the test pins only what must
  // hold: at least two, never falling, never above 100, and 100 at the end.
  ASSERT_GE(progress.size(), 2u);
  unsigned last = 0;
  for (const auto& p : progress) {
    ASSERT_TRUE(p.is_number_unsigned());
    EXPECT_GE(p.get<unsigned>(), last);
    EXPECT_LE(p.get<unsigned>(), 100u);
    last = p.get<unsigned>();
  }
  EXPECT_EQ(last, 100u);
  auto requests = site.server.requests();
  // The package is the last thing requested, so the install worked from what the download kept and
  // asked the server for nothing more.
  EXPECT_EQ(requests.back().path, "/pkg.zip");
  EXPECT_EQ(requests.back().header("Accept").value_or(""), "application/octet-stream");
}

TEST_F(UpdaterFixture, WithoutALengthThereIsNoProgressButTheInstallGoesOn) {
  const std::string package(64 * 1024, 'q');
  for (auto length : {ServerResponse::Length::none, ServerResponse::Length::custom}) {
    SCOPED_TRACE(length == ServerResponse::Length::none ? "no Content-Length" : "Content-Length 0");
    // Events and installed packages pile up over the fixture's life. Without clearing both, the
    // second round would see the first round's package and count two.
    app.events.clear();
    installed.clear();
    offer(package, key.sign_release(package, "0.3.0"), length);
    if (length == ServerResponse::Length::custom) {
      // A zero length tells nothing about progress; curl reads to the end
      // only when no length is given, so the body here is empty.
      ServerResponse r{200, {}, ""};
      r.length = ServerResponse::Length::custom;
      r.custom_length = "0";
      site.set("/pkg.zip", r);
      // The body is now empty, so the feed needs a signature over empty bytes; the one offer()
      // published covers 64 KiB and would fail the check. An empty package with a valid signature
      // is still handed to the installer.
      site.feed(feed_for("0.3.0", site.server.url("/pkg.zip"), key.sign_release("", "0.3.0")));
    }
    Reply reply = update();
    ASSERT_TRUE(reply.ok()) << reply.data;
    EXPECT_TRUE(events("update-progress").empty());
    EXPECT_EQ(installed.size(), 1u);
  }
}

// Every case fails in the download step, so update() returns that error and the installer is never
// reached. The arrange functions run one after another on the same server, and each publishes the
// feed it needs.
TEST_F(UpdaterFixture, RefusedInstallsInstallNothing) {
  const std::string package = "the real package";
  const auto other = SigningKey::generate();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  } cases[] = {
      {"signature of other bytes", [&] { offer(package, key.sign_release("other bytes", "0.3.0")); },
       "The signature verification failed"},
      {"signed by another key", [&] { offer(package, other.sign_release(package, "0.3.0")); },
       "The signature was created with a different key than the one provided"},
      {"nothing newer",
       [&] {
         update_state(app)->set(UpdateInfo{"9.9.9", std::nullopt});  // an earlier offer doesn't count
         // The feed names the running version, so the download ends before it judges the
         // signature. The stored 9.9.9 would look like an update, which shows that the download
         // asks the feed again instead of relying on the stored offer.
         site.feed(feed_for("0.2.3", site.server.url("/pkg.zip"), key.sign_release(package, "0.3.0")));
       },
       "You're already on the latest version."},
      {"download refused",
       [&] {
         offer(package, key.sign_release(package, "0.3.0"));
         // Replaces only the package: the feed and its signature stay valid, so the failure comes
         // from the transfer itself.
         site.set("/pkg.zip", {404, {}, "gone"});
       },
       "`Download request failed with status: 404 Not Found`"},
      // A genuine older release, its signature intact, labelled as newer by
      // whoever serves the feed.
      {"older package offered as newer",
       [&] {
         offer(package, key.sign_release(package, "0.2.1"));
         // The call to offer() put the package on the server under a 0.3.0 feed; this second feed
         // keeps the package and changes the label to 99.0.0.
         site.feed(feed_for("99.0.0", site.server.url("/pkg.zip"), key.sign_release(package, "0.2.1")));
       },
       "The update feed offers version 99.0.0, but its package is signed as version 0.2.1, so the update was refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Taken after arrange(), because the "nothing newer" case sets an offer of its own. Taken
    // earlier, the comparison below would fail for that case.
    auto before = update_state(app)->get();
    Reply reply = update();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.data, c.expected);
    EXPECT_TRUE(installed.empty());
    EXPECT_EQ(update_state(app)->get(), before);  // the install never touches the offer
  }
}

TEST_F(UpdaterFixture, APackagePastTheCapEndsTheDownload) {
  EXPECT_EQ(kMaxUpdateBytes, 256ull << 20);
  const std::string package(300 * 1024, 'p');
  // The limit is shown in whole megabytes, and the 100 KiB used below is less than one: 102400
  // bytes come out as 0.
  const std::string expected = "The update is larger than 0 MB, more than any release, so it was not downloaded.";
  // With a stated length the size can be judged from the header; without one, only the bytes that
  // arrive can show that the cap is passed. Both have to end in the same error.
  for (auto length : {ServerResponse::Length::exact, ServerResponse::Length::none}) {
    SCOPED_TRACE(length == ServerResponse::Length::exact ? "stated length" : "no length");
    offer(package, key.sign_release(package, "0.3.0"), length);
    // Built by hand so that download_update can be called directly with a small cap; the commands
    // offer no way to pass one.
    const Release release{v("0.3.0"), std::nullopt, std::nullopt, site.server.url("/pkg.zip"), key.sign_release(package, "0.3.0")};
    auto settings = env->build();
    ASSERT_TRUE(settings);
    // The package has 307200 bytes against a cap of 102400. The null argument means that no
    // progress is reported.
    auto got = download_update(release, *settings, *env->transport, nullptr, 100 * 1024);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), expected);
    // Exactly at the cap is still taken.
    auto whole = download_update(release, *settings, *env->transport, nullptr, package.size());
    EXPECT_TRUE(whole) << (whole ? "" : whole.error());
  }
}

// The package and its address stay the same through three downloads, and each signature is valid
// for those bytes. Only the version decides: signed as 0.3.0 but offered as 0.3.1, signed without
// a version, and signed as the version offered.
TEST_F(UpdaterFixture, TheDownloadTakesOnlyAPackageSignedAsTheVersionOffered) {
  const std::string package = "pkg";
  offer(package, key.sign_release(package, "0.3.0"));
  auto settings = env->build();
  ASSERT_TRUE(settings);
  const std::string url = site.server.url("/pkg.zip");
  auto got = download_update({v("0.3.1"), std::nullopt, std::nullopt, url, key.sign_release(package, "0.3.0")},
                             *settings, *env->transport, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The package is signed as version 0.3.0, not 0.3.1, so the update was refused.");
  // sign_base64 signs the same bytes without naming a version. A valid signature isn't enough,
  // because such a package could be passed off as any release.
  got = download_update({v("0.3.0"), std::nullopt, std::nullopt, url, key.sign_base64(package)}, *settings,
                        *env->transport, nullptr);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("doesn't name the version"), std::string::npos) << got.error();
  got = download_update({v("0.3.0"), std::nullopt, std::nullopt, url, key.sign_release(package, "0.3.0")},
                        *settings, *env->transport, nullptr);
  EXPECT_TRUE(got) << (got ? "" : got.error());
}

TEST_F(UpdaterFixture, APortableCopyUnpacksOnlyAVerifiedPackage) {
  testing::TempDir dir;
  const fs::path folder = dir / "Vornelo PDF";
  testing::write_bytes(folder / "vornelo-pdf", "old program");
  const UpdateTarget target{folder, folder / "vornelo-pdf"};
  std::vector<std::string> started;
  // Runs the real portable install on the temporary folder, but with a starter that only records
  // the program's path, so the test never launches the file it has just unpacked.
  env->install = [&](App& a, std::string_view package) {
    return install_portable_update(a, package, target,
                                   [&](const fs::path& exe, const std::vector<std::string>&) -> std::expected<void, std::string> {
                                     started.push_back(exe.string());
                                     return {};
                                   });
  };
  const std::string package = testing::make_zip({{"vornelo-pdf", "new program", true, 0755}});

  // The zip itself is fine and only the key is wrong. The old program, the absent .update folder
  // and the empty start list then show that nothing was unpacked before the signature was checked.
  offer(package, SigningKey::generate().sign_release(package, "0.3.0"));
  EXPECT_FALSE(update().ok());
  EXPECT_EQ(testing::read_bytes(folder / "vornelo-pdf"), "old program");
  EXPECT_FALSE(fs::exists(folder / ".update"));
  EXPECT_TRUE(started.empty());
  // Still -1 here because the app hasn't been told to quit; after the successful install below it
  // is 0, since the new program is started and the old one has to end.
  EXPECT_EQ(app.exit_code, -1);

  offer(package, key.sign_release(package, "0.3.0", false));  // the plain form is accepted too
  Reply reply = update();
  ASSERT_TRUE(reply.ok()) << reply.data;
  EXPECT_EQ(testing::read_bytes(folder / "vornelo-pdf"), "new program");
  EXPECT_EQ(started, std::vector<std::string>{(folder / "vornelo-pdf").string()});
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(UpdaterFixture, TwoInstallsAtOnceRunOne) {
  const std::string package = "pkg";
  offer(package, key.sign_release(package, "0.3.0"));
  // Guards entered and release, the two flags through which the test and the blocked installer
  // signal each other.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Holds the first update inside its install until the test sets release. Without this pause the
  // first could finish before the second began, and nothing would overlap.
  env->install = [&](App&, std::string_view) -> std::expected<void, std::string> {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return {};
  };
  Reply first;
  std::thread t([&] { first = update(); });
  {
    std::unique_lock lock(m);
    // Trying the second step before the first has reached the installer would leave it to chance
    // which of them is turned away.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  // Neither a second download nor a second install runs beside it.
  for (auto step : {cmd_download_update, cmd_install_update}) {
    Reply second = run(step);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.data, "An update is already being installed.");
  }
  {
    std::lock_guard lock(m);
    // Set under the mutex so the installer can't miss the wake-up between testing the flag and
    // going to sleep. It stays true, so the update at the end of the test passes through the same
    // installer without waiting.
    release = true;
  }
  cv.notify_all();
  // The other thread writes first, so it may be read only after the join.
  t.join();
  EXPECT_TRUE(first.ok()) << first.data;
  // Once the first has ended, another may start.
  EXPECT_TRUE(update().ok());
}

TEST_F(UpdaterFixture, TheDownloadKeepsTheVerifiedPackageUntilTheInstallTakesIt) {
  const std::string package(64 * 1024, 'k');
  const std::string not_downloaded = "The update isn't downloaded yet. Choose Update now again.";
  offer(package, key.sign_release(package, "0.3.0"));

  // Nothing to install before a download.
  Reply reply = run(cmd_install_update);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.data, not_downloaded);

  // The download installs nothing: the page asks again first.
  reply = run(cmd_download_update);
  ASSERT_TRUE(reply.ok()) << reply.data;
  // The download's reply names the version it kept, which lets the page ask about that version
  // before it installs.
  EXPECT_EQ(reply.data, R"({"version":"0.3.0"})");
  EXPECT_TRUE(installed.empty());
  EXPECT_EQ(site.count("/pkg.zip"), 1);

  // An install that fails keeps the package for another try, without a new download.
  int tries = 0;
  // Copies the fixture's installer before the wrapper takes its place. Calling env->install from
  // inside the wrapper would call the wrapper again without end.
  auto install = env->install;
  env->install = [&](App& a, std::string_view p) -> std::expected<void, std::string> {
    if (++tries == 1) return std::unexpected(std::string("The installation folder is read-only."));
    return install(a, p);
  };
  // The first try fails in the wrapper and the second reaches the real installer with the same
  // bytes. The request count staying at 1 shows that the package came from memory both times.
  reply = run(cmd_install_update);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.data, "The installation folder is read-only.");
  reply = run(cmd_install_update);
  ASSERT_TRUE(reply.ok()) << reply.data;
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0], package);
  EXPECT_EQ(site.count("/pkg.zip"), 1);

  // Taken once: a second install needs a new download.
  reply = run(cmd_install_update);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.data, not_downloaded);

  // A download that fails its check drops the package of the one before.
  ASSERT_TRUE(run(cmd_download_update).ok());
  // The bytes are the same but the signature is now for others. The install that follows must find
  // nothing, since otherwise it would install the earlier package although the latest download was
  // refused.
  offer(package, key.sign_release("other bytes", "0.3.0"));
  reply = run(cmd_download_update);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.data, "The signature verification failed");
  reply = run(cmd_install_update);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.data, not_downloaded);
  // Still the one package from the successful install above; neither refused attempt added
  // another.
  EXPECT_EQ(installed.size(), 1u);
}

TEST_F(UpdaterFixture, BackgroundChecksFollowTheSchedule) {
  feed();
  // Read before the thread starts, so the measured time can only be longer than the loop's own
  // waits, never shorter.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration took{};
  {
    // The first value is the wait before the first check, the second the rest between checks. At
    // the end of this block the jthread asks the loop to stop and joins it, so the events below
    // are read when nothing can add to them.
    std::jthread loop([&](std::stop_token stop) { update_check_loop(app, {300ms, 250ms}, stop); });
    std::this_thread::sleep_for(100ms);
    // A loaded machine can oversleep: only a look taken inside the first wait proves it.
    const auto seen = site.count("/feed.json");
    // The clock is read after the count, so a reading under 300 ms proves that the count was taken
    // inside the first wait. On a slower run the check is skipped rather than failed.
    if (std::chrono::steady_clock::now() - start < 300ms) EXPECT_EQ(seen, 0) << "the first check waits";
    // Polls for the third check for at least 10 seconds, 1000 rounds of 10 ms, and stops as soon
    // as it is seen, so a quick machine doesn't wait for the full time.
    for (int i = 0; i < 1000 && site.count("/feed.json") < 3; ++i) std::this_thread::sleep_for(10ms);
    took = std::chrono::steady_clock::now() - start;
  }
  // At least three rather than exactly three, because another check may start before the loop is
  // stopped. Three checks need 300 + 2 * 250 = 800 ms, the lower bound tested next.
  ASSERT_GE(site.count("/feed.json"), 3);
  // The first wait and two rests came before the third check.
  EXPECT_GE(took, 300ms + 2 * 250ms);
  // Each check stored the offer and told the page.
  EXPECT_GE(events("update-available").size(), 3u);
  EXPECT_TRUE(update_state(app)->get().has_value());
}

}  // namespace
}  // namespace vno
