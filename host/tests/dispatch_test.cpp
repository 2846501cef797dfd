/*
 * Exercises the path of a command from request to reply: percent-decoding, header lookup, decoding
 * of JSON arguments or a raw body, the choice of lane, the handler and the single reply. Many of
 * the dispatch tests build a table of command specs, some from the real catalogue with its
 * handlers swapped, and pass it to vno::dispatch_command with a fake app and a callback that
 * collects the reply. handler_runs is shared by the swapped handlers, so a test that reads it must
 * reset it before its calls. The decoding tables compare error texts in full, so rewording one
 * means changing them here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "launch_files.hpp"
#include "support/fake_app.hpp"

namespace {

using vno::Header;
using vno::json;
using vno::Reply;
using vno::Request;

// Decoding has two stages: escapes become bytes, then the whole result must be valid UTF-8. A
// failure in either gives an error text instead of a partly decoded string.
TEST(PercentDecode, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // none: the error below
    const char* error;
  };
  // A percent sign with fewer than two bytes after it stays as it is (100%, 50%4), while one
  // followed by two bytes that aren't both hex digits is an error. Output isn't decoded again, so
  // %25zz gives %zz. In UTF-8 errors the index counts decoded bytes: %41%42%C3 becomes A, B, C3,
  // so the cut-off sequence starts at 2. "Incomplete" means the text ended inside a sequence valid
  // so far; "invalid" means a wrong byte came, and its length counts the bytes that fitted before
  // it, at least 1: E2 82 28 gives 2.
  const Case cases[] = {
      {"escape in the middle", "a%41b", "aAb", ""},
      {"two-byte letter, mixed case hex", "%c3%A9", "\xC3\xA9", ""},
      {"percent at the end", "100%", "100%", ""},
      {"percent with one byte after", "50%4", "50%4", ""},
      {"plus stays plus", "a+b", "a+b", ""},
      {"empty", "", "", ""},
      {"escaped percent", "%25zz", "%zz", ""},
      {"four-byte character", "%F0%9F%98%80", "\xF0\x9F\x98\x80", ""},
      {"raw UTF-8 passes", "caf\xC3\xA9", "caf\xC3\xA9", ""},
      {"not hex", "%zz", std::nullopt, "bad percent-encoding"},
      {"plus is not hex", "%+F", std::nullopt, "bad percent-encoding"},
      {"second digit bad", "ok%4g", std::nullopt, "bad percent-encoding"},
      {"lone 0xFF", "%FF", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"lone lead byte", "%C3", std::nullopt, "incomplete utf-8 byte sequence from index 0"},
      {"index counts output bytes", "%41%42%C3", std::nullopt, "incomplete utf-8 byte sequence from index 2"},
      {"bad continuation", "ab%C3%28", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 2"},
      {"three-byte cut after two", "%E2%82", std::nullopt, "incomplete utf-8 byte sequence from index 0"},
      {"three-byte bad third", "%E2%82%28", std::nullopt, "invalid utf-8 sequence of 2 bytes from index 0"},
      {"four-byte bad fourth", "x%F0%9F%98%28", std::nullopt, "invalid utf-8 sequence of 3 bytes from index 1"},
      {"overlong two-byte", "%C0%80", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "%ED%A0%80", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"past U+10FFFF", "%F4%90%80%80", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"stray continuation", "a%80", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vno::percent_decode(c.in);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ReadHeader, Table) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    const char* ask;
    std::optional<std::string> out;
    const char* error;
    vno::HeaderRule rule = vno::HeaderRule::lenient;
  };
  using enum vno::HeaderRule;
  // Under the lenient rule a missing header and one holding bytes outside printable ASCII and tab
  // both read as empty, whereas the required rule makes each an error. A bad escape is an error
  // under both. The byte check looks at the value as sent, so a raw C3 byte empties it while an
  // escaped one goes on to decoding. Names match without regard to case, the first match wins, and
  // a present but empty value satisfies the required rule.
  const Case cases[] = {
      {"missing reads as empty", {{"x-other", "v"}}, "x-pw", "", ""},
      {"no headers at all", {}, "x-pw", "", ""},
      {"name case ignored", {{"X-PW", "secret"}}, "x-pw", "secret", ""},
      {"first of two values", {{"x-pw", "first"}, {"X-Pw", "second"}}, "x-pw", "first", ""},
      {"percent-decoded", {{"x-src-path", "%2Fhome%2Fa%20b.pdf"}}, "x-src-path", "/home/a b.pdf", ""},
      {"tab allowed", {{"x-pw", "a\tb"}}, "x-pw", "a\tb", ""},
      {"0x7F reads as empty", {{"x-pw", "a\x7F"}}, "x-pw", "", ""},
      {"non-ASCII byte reads as empty", {{"x-pw", "caf\xC3\xA9"}}, "x-pw", "", ""},
      {"control byte reads as empty", {{"x-pw", "a\nb"}}, "x-pw", "", ""},
      {"bad escape", {{"x-pw", "%zz"}}, "x-pw", std::nullopt, "bad percent-encoding"},
      {"invalid UTF-8", {{"x-pw", "%FF"}}, "x-pw", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"cut-off UTF-8", {{"x-pw", "ab%E2%82"}}, "x-pw", std::nullopt, "incomplete utf-8 byte sequence from index 2"},
      {"similar name doesn't match", {{"x-pw2", "v"}}, "x-pw", "", ""},
      {"required: present", {{"Path", "%2Ftmp%2Fa.pdf"}}, "path", "/tmp/a.pdf", "", required},
      {"required: empty value is a value", {{"path", ""}}, "path", "", "", required},
      {"required: missing", {{"x-pw", "v"}}, "path", std::nullopt, "missing path header", required},
      {"required: non-ASCII byte", {{"path", "caf\xC3\xA9"}}, "path", std::nullopt,
       "failed to convert header to a str", required},
      {"required: bad escape", {{"path", "%g0"}}, "path", std::nullopt, "bad percent-encoding", required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vno::read_header(c.headers, c.ask, c.rule);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The real catalogue's declarations with a handler that records its call and
// echoes what it read, so decoding is tested whatever the modules provide.
std::atomic<int> handler_runs{0};
Reply echo(const vno::Call& call) {
  // Lets a test tell a refusal by the dispatcher, 0 runs, from an answer that came through the
  // handler.
  ++handler_runs;
  return Reply::value(json{{"name", call.request.name}});
}

std::vector<vno::CommandSpec> echo_catalogue() {
  std::vector<vno::CommandSpec> out;
  // The handler alone is replaced; name, arguments, lane, body kind and headers stay those of the
  // catalogue. The values are positional, with the handler between lane and body.
  for (const auto& c : vno::command_catalogue()) out.push_back({c.name, c.args, c.lane, echo, c.body, c.headers});
  return out;
}

// known is what dispatch_command returned, and replies counts how often the callback ran, so both
// a missing and a doubled answer show up.
struct Outcome {
  bool known = false;
  int replies = 0;
  Reply reply;
};

Outcome call(const std::vector<vno::CommandSpec>& table, const std::string& name, const std::string& body,
             bool raw = false) {
  vno::testing::FakeApp app;
  Request r;
  r.name = name;
  r.raw = raw;
  r.body = body;
  // An empty JSON body stands for an object without keys. Other text has to be valid JSON, as
  // parse throws here, before the dispatcher is reached. A raw request leaves args untouched and
  // carries its bytes in body.
  if (!raw) r.args = body.empty() ? json::object() : json::parse(body);
  Outcome o;
  o.known = vno::dispatch_command(std::move(r), app, [&](Reply reply) {
    ++o.replies;
    o.reply = std::move(reply);
  }, table);
  return o;
}

TEST(Dispatch, ArgumentDecodingErrors) {
  const auto table = echo_catalogue();
  struct Case {
    const char* name;
    const char* command;
    std::string body;
    bool raw;
    const char* error;  // empty: the handler runs
  };
  // Each error names the argument and the command, then the cause. Arguments are decoded in
  // declared order and the first failure ends it: find_system_font given just a bad bold reports
  // the missing family. A wrong element is reported under its list's key, so 7 inside paths gives
  // an error for paths. A body that is no object has no keys, so [1,2] reads as a missing path. A
  // command without arguments ignores the body, whatever its kind.
  const Case cases[] = {
      {"text given an integer", "read_file", R"({"path":5})", false,
       "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"},
      {"text given a negative integer", "read_file", R"({"path":-3})", false,
       "invalid args `path` for command `read_file`: invalid type: integer `-3`, expected a string"},
      {"text given a float", "read_file", R"({"path":2.5})", false,
       "invalid args `path` for command `read_file`: invalid type: floating point `2.5`, expected a string"},
      {"whole float keeps its point", "read_file", R"({"path":3.0})", false,
       "invalid args `path` for command `read_file`: invalid type: floating point `3.0`, expected a string"},
      {"text given null (present)", "read_file", R"({"path":null})", false,
       "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
      {"text given a list", "read_file", R"({"path":["a"]})", false,
       "invalid args `path` for command `read_file`: invalid type: sequence, expected a string"},
      {"text given an object", "read_file", R"({"path":{}})", false,
       "invalid args `path` for command `read_file`: invalid type: map, expected a string"},
      {"flag given text", "list_pdfs_in_dir", R"({"path":"/d","recursive":"yes"})", false,
       "invalid args `recursive` for command `list_pdfs_in_dir`: invalid type: string \"yes\", expected a boolean"},
      {"flag given an integer", "find_system_font", R"({"family":"Lato","bold":1,"italic":false})", false,
       "invalid args `bold` for command `find_system_font`: invalid type: integer `1`, expected a boolean"},
      {"string shown escaped", "list_pdfs_in_dir", R"({"path":"/d","recursive":"a\"b\n"})", false,
       "invalid args `recursive` for command `list_pdfs_in_dir`: invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {"list given text", "existing_files", R"({"paths":"/a.pdf"})", false,
       "invalid args `paths` for command `existing_files`: invalid type: string \"/a.pdf\", expected a sequence"},
      {"list with a number inside", "paths_exist", R"({"paths":["/a",7]})", false,
       "invalid args `paths` for command `paths_exist`: invalid type: integer `7`, expected a string"},
      {"identities of a missing list", "file_identities", "{}", false,
       "invalid args `paths` for command `file_identities`: command file_identities missing required key paths"},
      {"list given a boolean", "recovery_has_blobs", R"({"hashes":true})", false,
       "invalid args `hashes` for command `recovery_has_blobs`: invalid type: boolean `true`, expected a sequence"},
      // A Prefs may also be a list of at most one boolean.
      {"record given a list of two", "set_prefs", R"({"prefs":[true,false]})", false,
       "invalid args `prefs` for command `set_prefs`: invalid length 2, expected struct Prefs with 1 element"},
      {"record given a number", "set_prefs", R"({"prefs":5})", false,
       "invalid args `prefs` for command `set_prefs`: invalid type: integer `5`, expected struct Prefs"},
      {"options record given text", "make_portable_copy", R"({"options":"x"})", false,
       "invalid args `options` for command `make_portable_copy`: invalid type: string \"x\", expected struct CopyOptions"},
      {"missing second key", "list_pdfs_in_dir", R"({"path":"/d"})", false,
       "invalid args `recursive` for command `list_pdfs_in_dir`: command list_pdfs_in_dir missing required key recursive"},
      {"missing key, empty body", "read_file", "", false,
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"body not an object", "read_file", R"([1,2])", false,
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"key case matters", "read_file", R"({"Path":"/a"})", false,
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"first failing key wins", "find_system_font", R"({"bold":"x"})", false,
       "invalid args `family` for command `find_system_font`: command find_system_font missing required key family"},
      {"task command decodes too", "make_portable_copy", "{}", false,
       "invalid args `options` for command `make_portable_copy`: command make_portable_copy missing required key options"},
      {"raw body where a value is needed", "read_file", "%PDF-1.7", true,
       "invalid args `path` for command `read_file`: command read_file expected a value for key path but the IPC call used a bytes payload"},
      {"extra keys ignored", "list_pdfs_in_dir", R"({"path":"/d","recursive":false,"more":1})", false, ""},
      {"no-argument command ignores a raw body", "get_recent_files", "\x01\x02", true, ""},
      {"no-argument command ignores a JSON body", "get_recent_files", R"({"x":1})", false, ""},
      {"raw command takes a raw body", "protect_pdf", "%PDF-1.7", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler_runs = 0;
    auto o = call(table, c.command, c.body, c.raw);
    EXPECT_TRUE(o.known);
    EXPECT_EQ(o.replies, 1);
    if (*c.error) {
      EXPECT_EQ(o.reply.kind, Reply::Kind::error);
      EXPECT_EQ(o.reply.data, c.error);
      // A decoding error must be answered without the handler having run, so that no command acts
      // on half-read arguments.
      EXPECT_EQ(handler_runs, 0);
    } else {
      EXPECT_TRUE(o.reply.ok()) << o.reply.data;
      EXPECT_EQ(handler_runs, 1);
    }
  }
}

// Every row of the catalogue, with a handler that answers with the raw body
// as the dispatcher decoded it: a row that takes raw bytes refuses a JSON body
// with its kind's text, and a row that takes JSON hands a raw body to no one.
Reply body_probe(const vno::Call& call) {
  ++handler_runs;
  // raw_body throws a logic_error for a row that declares a JSON body. Catching it turns that into
  // an ordinary value the test can compare; left alone, it would come back as an error reply.
  try {
    const vno::BodyValue& body = call.raw_body();
    return body ? Reply::bytes(std::string(*body)) : Reply::error(body.error());
  } catch (const std::logic_error&) {
    return Reply::value("no raw body");
  }
}

TEST(Dispatch, EachRowDecodesTheBodyItDeclares) {
  std::vector<vno::CommandSpec> table;
  for (const auto& c : vno::command_catalogue())
    table.push_back({c.name, c.args, c.lane, body_probe, c.body, c.headers});
  // The PDF text is the same for every command, while the PNG and byte texts start with the
  // command's name. JSON rows have no refusal of this kind and give an empty text.
  auto refusal = [](const vno::CommandSpec& spec) -> std::string {
    switch (spec.body) {
      case vno::Body::pdf: return "expected raw PDF bytes";
      case vno::Body::png: return std::string(spec.name) + " expects raw PNG bytes";
      case vno::Body::bytes: return std::string(spec.name) + " expects a raw byte body";
      case vno::Body::json: break;
    }
    return {};
  };
  // The length is given because the text holds a NUL: the 8 characters of %PDF-1.7, the NUL and
  // 0xFF make 10, and without it the string would end at 8. Neither extra byte may be changed or
  // dropped on the way to the handler.
  const std::string bytes("%PDF-1.7\0\xff", 10);
  int raw_rows = 0;
  for (const auto& spec : table) {
    SCOPED_TRACE(std::string(spec.name));
    handler_runs = 0;
    // Each row is called twice, once with JSON and once with bytes, so a count of 2 below means
    // the handler ran for both.
    const auto json_body = call(table, std::string(spec.name), "{}");
    const auto raw_body = call(table, std::string(spec.name), bytes, true);
    ASSERT_EQ(json_body.replies, 1);
    ASSERT_EQ(raw_body.replies, 1);
    if (spec.body != vno::Body::json) {
      ++raw_rows;
      // Its parameters travel as headers: a JSON argument would refuse the bytes.
      EXPECT_TRUE(spec.args.empty());
      EXPECT_EQ(json_body.reply.kind, Reply::Kind::error);
      EXPECT_EQ(json_body.reply.data, refusal(spec));
      EXPECT_EQ(raw_body.reply.kind, Reply::Kind::bytes);
      EXPECT_TRUE(raw_body.reply.data == bytes);
      EXPECT_EQ(handler_runs, 2);  // the handler reports the refusal in its own order
    } else if (spec.args.empty()) {
      EXPECT_TRUE(spec.headers.empty());
      // Without arguments the body is ignored, whatever its kind.
      EXPECT_EQ(json_body.reply.data, R"("no raw body")");
      EXPECT_EQ(raw_body.reply.data, R"("no raw body")");
    } else {
      EXPECT_TRUE(spec.headers.empty());
      // A row with arguments fails on the first one, since bytes have no keys. The test searches
      // for the common part of the message, as the key and command differ from row to row.
      EXPECT_EQ(raw_body.reply.kind, Reply::Kind::error);
      EXPECT_NE(raw_body.reply.data.find("but the IPC call used a bytes payload"), std::string::npos)
          << raw_body.reply.data;
    }
  }
  // Guards against a catalogue without raw rows, where the first branch would never run and the
  // test would pass without checking it.
  EXPECT_GT(raw_rows, 0);
}

TEST(Dispatch, NameMatchingIsExact) {
  const auto table = echo_catalogue();
  for (const char* name : {"READ_FILE", "read_file ", " read_file", "read", "read_filex", "", "Read_File"}) {
    SCOPED_TRACE(name);
    auto o = call(table, name, R"({"path":"/a"})");
    EXPECT_FALSE(o.known);
    EXPECT_EQ(o.replies, 0);  // the shell answers unknown names
  }
  EXPECT_EQ(vno::not_found_text("READ_FILE"), "Command READ_FILE not found");
  // Every catalogue name is reachable.
  for (const auto& spec : table) {
    SCOPED_TRACE(std::string(spec.name));
    // An empty raw body makes rows with JSON arguments answer with an error, yet known stays true:
    // it reports that the name matched, not that the command succeeded.
    EXPECT_TRUE(call(table, std::string(spec.name), "", true).known);
  }
}

TEST(Dispatch, CatalogueHasEveryCommandOnce) {
  auto commands = vno::command_catalogue();
  // An exact count, so adding or removing a command means changing this number too.
  EXPECT_EQ(commands.size(), 49u);
  std::vector<std::string> names;
  for (const auto& c : commands) names.emplace_back(c.name);
  // Sorting a copy of the names brings duplicates side by side, where adjacent_find can see them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Jobs are held until the test runs them, to show where each command runs
// and that its reply waits for its lane.
class QueueApp : public vno::testing::FakeApp {
 public:
  void run_serial(std::function<void()> job) override { serial.push_back(std::move(job)); }
  void run_task(std::function<void()> job) override { task.push_back(std::move(job)); }
  void run_lane_job(std::function<void()> job) override { file.push_back(std::move(job)); }
  std::vector<std::function<void()>> serial, task, file;
};

TEST(Dispatch, CommandsRunOnTheirLanesAndReplyOnce) {
  const auto table = echo_catalogue();
  struct Case {
    const char* command;
    vno::Lane lane;
  };
  using enum vno::Lane;
  for (const Case& c : {Case{"get_recent_files", serial}, Case{"recovery_put_doc", serial}, Case{"read_file", file},
                        Case{"write_file", file}, Case{"existing_files", task}, Case{"extract_images", task},
                        Case{"check_for_update", task}, Case{"protect_pdf", task}}) {
    SCOPED_TRACE(c.command);
    QueueApp app;
    int replies = 0;
    Request r;
    r.name = c.command;
    // With a raw body, a command that needs JSON arguments, such as read_file, is bound to be
    // refused. That refusal has to wait for the lane as well, which the count of 0 before the job
    // shows.
    r.raw = true;
    ASSERT_TRUE(vno::dispatch_command(std::move(r), app, [&](Reply) { ++replies; }, table));
    EXPECT_EQ(replies, 0);  // nothing is answered before the job runs
    auto& lane = c.lane == serial ? app.serial : c.lane == file ? app.file : app.task;
    // One job over all three queues rules out a second copy in another lane; the next check shows
    // it is in the right one.
    EXPECT_EQ(app.serial.size() + app.task.size() + app.file.size(), 1u);
    ASSERT_EQ(lane.size(), 1u);
    lane.front()();
    EXPECT_EQ(replies, 1);
  }
}

TEST(Dispatch, FileCommandsTakeTheLaneOfTheirPath) {
  struct Case {
    const char* name;
    Request request;
    std::string key;
  };
  auto json_request = [](json args) {
    Request r;
    r.args = std::move(args);
    return r;
  };
  auto header_request = [](std::string value) {
    Request r;
    r.raw = true;
    r.headers = {{"x-other", "/not/this"}, {"Path", std::move(value)}};
    return r;
  };
  // Escapes in the header are decoded so that one file gets one key whichever way its path
  // arrives: caf%C3%A9.pdf in a header equals the same name written in JSON. A malformed escape
  // doesn't fail here but serves as the key unchanged, and a request without a path gets the empty
  // key.
  const Case cases[] = {
      {"path argument", json_request({{"path", "/d/a.pdf"}}), "/d/a.pdf"},
      {"path header, percent-decoded", header_request("/d/caf%C3%A9.pdf"), "/d/caf\xC3\xA9.pdf"},
      {"bad escape kept as sent", header_request("/d/%zz"), "/d/%zz"},
      {"no path", json_request({{"paths", {"/d/a.pdf"}}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::file_lane_key(c.request), c.key);
  }
}

Reply thrower(const vno::Call&) { throw std::runtime_error("disk on fire"); }

TEST(Dispatch, AThrowingHandlerStillAnswers) {
  const std::vector<vno::CommandSpec> table = {{"boom", {}, vno::Lane::serial, thrower}};
  auto o = call(table, "boom", "");
  // The exception must not escape the dispatcher: its what() text becomes the error, so the caller
  // isn't left waiting for a reply.
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(o.reply.kind, Reply::Kind::error);
  EXPECT_EQ(o.reply.data, "disk on fire");
}

TEST(Dispatch, UnbuiltCommandsAnswerNotFound) {
  const std::vector<vno::CommandSpec> table = {{"later", {{"path", vno::ArgType::text}}, vno::Lane::serial, nullptr}};
  // The path is a number where text is declared, so the not-found answer shows that the null
  // handler is noticed before the arguments are decoded.
  auto o = call(table, "later", R"({"path":1})");
  EXPECT_TRUE(o.known);
  EXPECT_EQ(o.replies, 1);
  EXPECT_EQ(o.reply.data, "Command later not found");
}

TEST(Dispatch, CallGettersReadDecodedArguments) {
  // static, because the handler below is a lambda without captures and could not reach an ordinary
  // local variable.
  static std::string seen;
  const std::vector<vno::CommandSpec> table = {
      {"all", {{"t", vno::ArgType::text}, {"f", vno::ArgType::flag}, {"l", vno::ArgType::texts},
               {"r", vno::ArgType::record}},
       vno::Lane::serial, [](const vno::Call& c) -> Reply {
         auto h = c.header("X-Name");
         // Each getter adds one piece: a, true as 1, the second of x and y, the record's v and the
         // decoded header, joined by bars.
         seen = c.text("t") + "|" + (c.flag("f") ? "1" : "0") + "|" + c.texts("l").at(1) + "|" +
                c.record("r").at("k").get<std::string>() + "|" + h.value_or("?");
         return Reply::null();
       },
       vno::Body::json, {{"x-name"}}}};
  vno::testing::FakeApp app;
  Request r;
  r.name = "all";
  r.args = json::parse(R"({"t":"a","f":true,"l":["x","y"],"r":{"k":"v"}})");
  r.headers = {{"x-name", "caf%C3%A9"}};
  Reply reply;
  vno::dispatch_command(std::move(r), app, [&](Reply x) { reply = std::move(x); }, table);
  EXPECT_EQ(reply.data, "null");
  EXPECT_EQ(seen, "a|1|y|v|caf\xC3\xA9");
}

TEST(Dispatch, HeadersAreDecodedOnceBeforeTheHandlerAndOnlyDeclaredOnesRead) {
  static std::string seen;
  const std::vector<vno::CommandSpec> table = {
      {"raw", {}, vno::Lane::serial,
       [](const vno::Call& c) -> Reply {
         // The bad header's error waits until the handler asks for it, so a
         // command reports its own checks in its own order.
         auto body = c.raw_body();
         // Returning here first means that a JSON body hides the bad x-bad header: the caller gets
         // the body's error.
         if (!body) return Reply::error(body.error());
         auto bad = c.header("x-bad");
         seen = c.header("X-Good").value_or("?") + "|" + (bad ? *bad : bad.error());
         return Reply::null();
       },
       vno::Body::bytes, {{"x-good"}, {"x-bad"}}},
      {"sneaky", {}, vno::Lane::serial,
       [](const vno::Call& c) -> Reply { return Reply::value(c.header("x-undeclared").value_or("")); }}};
  vno::testing::FakeApp app;
  auto run = [&](const char* name, bool raw) {
    Request r;
    r.name = name;
    r.raw = raw;
    // All three are sent to both commands, but neither declares x-undeclared, so its presence in
    // the request must not make it readable.
    r.headers = {{"x-good", "a%20b"}, {"x-bad", "%zz"}, {"x-undeclared", "v"}};
    Reply reply;
    vno::dispatch_command(std::move(r), app, [&](Reply x) { reply = std::move(x); }, table);
    return reply;
  };
  EXPECT_EQ(run("raw", false).data, "raw expects a raw byte body");
  EXPECT_EQ(run("raw", true).data, "null");
  EXPECT_EQ(seen, "a b|bad percent-encoding");
  // Asking for an undeclared header ends in an error that names it, so a forgotten declaration
  // shows up at once instead of reading as empty.
  Reply sneaky = run("sneaky", true);
  EXPECT_EQ(sneaky.kind, Reply::Kind::error);
  EXPECT_NE(sneaky.data.find("x-undeclared"), std::string::npos);
}

TEST(Dispatch, GetLaunchFilesHandsTheListOutOnce) {
  vno::testing::FakeApp app;
  // The list has to be in the app's state before the command is dispatched, as that is where the
  // handler finds it.
  app.state().manage(std::make_shared<vno::LaunchFiles>(std::vector<std::string>{"/d/a.pdf", "/d/B.PDF"}));
  std::vector<std::string> replies;
  // Both calls use the same app, so the second shows what the first left behind: an empty list,
  // not null or an error.
  for (int i = 0; i < 2; ++i) {
    Request r;
    r.name = "get_launch_files";
    ASSERT_TRUE(vno::dispatch_command(std::move(r), app, [&](Reply x) { replies.push_back(x.data); }));
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"(["/d/a.pdf","/d/B.PDF"])");
  EXPECT_EQ(replies[1], "[]");
}

}  // namespace
