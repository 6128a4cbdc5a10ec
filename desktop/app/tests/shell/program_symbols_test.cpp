// The program exports none of its own copies of libstdc++'s inline code: the
// web engine's libraries, built without RTTI, would otherwise release their
// shared pointers through them, and the sanitizer builds' vptr check then
// stopped the program at start-up now and then.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// The dynamic symbols a program defines, as `nm -D --defined-only` lists them.
std::string exported_symbols(const std::string& program) {
  std::string out;
  FILE* pipe = ::popen(("nm -D --defined-only '" + program + "' 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = ::pclose(pipe);
  if (status != 0) out = "nm failed: " + out;
  return out;
}

// Code of namespace std that other objects could bind to: global or weak
// functions and members. A local entry of the table (lower case) binds
// nothing outside the program; the linker keeps one now and then.
bool is_std_code(const std::string& type, const std::string& name) {
  const bool code = type == "T" || type == "W";
  return code && (name.starts_with("_ZNSt") || name.starts_with("_ZNKSt") || name.starts_with("_ZSt"));
}

TEST(ProgramSymbols, TheProgramDoesNotLendItsLibstdcxxCopiesToSharedLibraries) {
  const std::string symbols = exported_symbols(VELORA_TEST_PAGE_PATH);
  ASSERT_EQ(symbols.find("nm failed"), std::string::npos) << symbols << "(nm is in Debian's binutils)";
  std::istringstream lines(symbols);
  std::string address, type, name;
  std::size_t listed = 0;
  while (lines >> address >> type >> name) {
    ++listed;
    EXPECT_FALSE(is_std_code(type, name)) << name;
  }
  EXPECT_GT(listed, 0u) << "the program exports the sanitizer runtime's entry points at least";
}

}  // namespace
