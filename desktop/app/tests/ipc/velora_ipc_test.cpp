// velora-ipc end to end: JSON lines in, one answer line per call out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::vector<nlohmann::json> run_velora_ipc(const std::string& input) {
  const std::string path = ::testing::TempDir() + "velora_ipc_input.jsonl";
  // The temporary stream closes at the end of this statement, so the input is completely written
  // before the program opens it.
  std::ofstream(path) << input;
  FILE* out = popen((std::string(VELORA_IPC_PATH) + " < " + path).c_str(), "r");
  EXPECT_NE(out, nullptr);
  std::vector<nlohmann::json> lines;
  std::string line;
  char buffer[4096];
  while (out != nullptr && std::fgets(buffer, sizeof buffer, out)) {
    line += buffer;
    // A read returns at most 4095 characters, so a longer line arrives in pieces and is parsed
    // only once its newline is there.
    if (!line.empty() && line.back() == '\n') {
      lines.push_back(nlohmann::json::parse(line));
      line.clear();
    }
  }
  if (out != nullptr) {
    EXPECT_EQ(pclose(out), 0);
  }
  return lines;
}

TEST(VeloraIpc, AnswersEveryLineWithItsId) {
  const auto lines = run_velora_ipc(
      "{\"id\":1,\"cmd\":\"render-page\",\"args\":{}}\n"
      "\n"
      "not json\n"
      "{\"id\":\"x\",\"cmd\":\"undo \"}\n");
  // Four lines go in and three answers come out, as the blank line gets none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"id":1,"error":"Command render-page not found"})"));
  // A line that cannot be parsed has no id to repeat, so null stands in its place.
  EXPECT_EQ(lines[1]["id"], nullptr);
  EXPECT_EQ(lines[1]["error"].get<std::string>().rfind("invalid request line: ", 0), 0u);
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"id":"x","error":"Command undo  not found"})"));
}

}  // namespace
