/*
 * Gives one test a private temporary folder for the replies and call log of fake command-line
 * tools, and an environment that leads to them. The folder is created first, then KESSNAR_FAKE_DIR
 * and PATH are set; dropping the fixture runs the other way, so both variables are restored before
 * the folder goes. A test writes its replies, runs the code under test, then reads the log back as
 * unescaped fields.
 */
#include "support/tool_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace kessnar::testing {

namespace fs = std::filesystem;

namespace {

std::string NativeAbsolute(const fs::path& path) {
  return fs::absolute(path).make_preferred().string();
}

// The inverse of the fake tool's escaping of calls.log fields.
std::string Unescape(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      text += field[i];
      continue;
    }
    switch (field[++i]) {
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        text += field[i];
    }
  }
  return text;
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    // Splitting comes before unescaping: a tab inside a field is still a backslash and a t here,
    // so a raw tab is a separator. An empty line gives one empty field.
    const auto tab = line.find('\t');
    fields.push_back(Unescape(line.substr(0, tab)));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string PathWithToolsFirst() {
  std::string path = ToolFixture::ToolsDir();
  const std::optional<std::string> old = platform::GetEnv("PATH");
  // An unset or empty PATH adds no separator, as an empty entry can mean the current folder.
  if (old && !old->empty()) path.append(1, PathListSeparator()).append(*old);
  return path;
}

}  // namespace

TempFolder::TempFolder() {
  std::random_device entropy;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    const fs::path candidate = base / ("kessnar-test-" + std::to_string(entropy()));
    std::error_code error;
    // False without an error means the folder already exists, so another number is tried; a real
    // error is thrown instead of retried.
    if (fs::create_directory(candidate, error)) {
      path_ = NativeAbsolute(candidate);
      return;
    }
    if (error) throw fs::filesystem_error("temporary folder", candidate, error);
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::Join(std::string_view name) const {
  return (fs::path(path_) / fs::path(name)).make_preferred().string();
}

// name_ is declared before saved_, so it is ready when the old value is read, and the body
// overwrites the variable only after that.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(platform::GetEnv(name_)) {
  EXPECT_TRUE(platform::SetEnv(name_, value)) << name_;
}

ScopedEnv::~ScopedEnv() { (void)platform::SetEnv(name_, saved_); }

char PathListSeparator() { return fs::path::preferred_separator == '/' ? ':' : ';'; }

ToolFixture::ToolFixture()
    : fakeDir_("KESSNAR_FAKE_DIR", folder_.path()), path_("PATH", PathWithToolsFirst()) {}

std::string ToolFixture::ToolsDir() { return NativeAbsolute(KESSNAR_FAKE_TOOLS_DIR); }

void ToolFixture::Write(std::string_view fileName, std::string_view content) const {
  std::ofstream file(folder_.Join(fileName), std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failure leaves this function alone; the calling test goes on, marked as failed.
  ASSERT_TRUE(file.good()) << "cannot write " << fileName;
}

void ToolFixture::Reply(std::string_view key, std::string_view out, int code) const {
  Write(std::string(key) + ".out", out);
  if (code != 0) Write(std::string(key) + ".code", std::to_string(code));
}

std::vector<std::vector<std::string>> ToolFixture::Calls() const {
  std::vector<std::vector<std::string>> calls;
  const auto log = platform::ReadFile(folder_.Join("calls.log"));
  if (!log) return calls;
  std::string_view rest = *log;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    calls.push_back(SplitFields(rest.substr(0, end)));
    // A last line without a newline takes the whole rest, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return calls;
}

}  // namespace kessnar::testing
