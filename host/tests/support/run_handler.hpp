#pragma once
// Runs a catalogue command's handler the way the dispatcher does: its row's
// arguments, header parameters and raw body are decoded first, on the
// calling thread.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch.hpp"
#include "support/fake_app.hpp"

namespace vno::testing {

inline const CommandSpec* catalogue_row(std::string_view name) {
  for (const CommandSpec& spec : command_catalogue())
    if (spec.name == name) return &spec;
  return nullptr;
}

inline Reply run_handler(Handler handler, const Request& request, App& app) {
  for (const CommandSpec& spec : command_catalogue())
    if (spec.handler == handler) return run_command(spec, request, app);
  ADD_FAILURE() << "the handler has no row in the command catalogue";
  return Reply::error("no catalogue row");
}

// A raw-body command's handler on `body`, its parameters in `headers`, as the
// page sends it.
inline Reply run_raw(Handler handler, std::string body, std::vector<Header> headers = {}) {
  FakeApp app;
  Request request;
  request.raw = true;
  request.body = std::move(body);
  request.headers = std::move(headers);
  return run_handler(handler, request, app);
}

// A PDF command that needs nothing but its body refuses a JSON body with the
// raw-body text, and bytes no reader can take with the reader's description.
inline void expect_refuses_json_and_junk(std::string_view command) {
  SCOPED_TRACE(std::string(command));
  const CommandSpec* spec = catalogue_row(command);
  ASSERT_NE(spec, nullptr) << "no catalogue row";
  FakeApp app;
  Request json_body;
  json_body.name = command;
  json_body.body = "{}";
  Reply refused = run_command(*spec, json_body, app);
  EXPECT_EQ(refused.kind, Reply::Kind::error);
  EXPECT_EQ(refused.data, "expected raw PDF bytes");
  Request junk;
  junk.name = command;
  junk.raw = true;
  junk.body = "%PDF-1.7 nothing else";
  Reply unread = run_command(*spec, junk, app);
  EXPECT_EQ(unread.kind, Reply::Kind::error);
  EXPECT_TRUE(unread.data.starts_with("Couldn't read the PDF: ")) << unread.data;
}

}  // namespace vno::testing
