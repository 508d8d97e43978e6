/*
 * Checks the parsers that turn tool output into records: LineReader, which cuts text into lines,
 * then the parsers for the GPU list, the compute processes and the PowerShell process table. They
 * run over tables of texts, some written in place and some read through toolOutput, and a case
 * expects either records or an exact error message. The parsers differ in strictness: one bad line
 * fails the whole GPU list, while the two process parsers skip it and keep the rest. Where a
 * message embeds a number reader's error, the expectation asks that reader for its text.
 */
#include "hardware/nvidia/parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "hardware/lines.hpp"
#include "hardware/tool_output.hpp"
#include "hardware/windows/powershell.hpp"
#include "support/records_print.hpp"

namespace kessnar::hardware {
namespace {

using testing::toolOutput;

constexpr std::size_t limit = LineReader::maxLine;
const std::string tooLong = "bufio.Scanner: token too long";

// Only for text the number reader refuses, because a successful result has no error to read.
// Asking the reader keeps the expected messages in step with its wording.
std::string intError(std::string_view text) { return base::ParseInt(text).error().message(); }
std::string floatError(std::string_view text) {
  return base::ParseFiniteFloat(text).error().message();
}

// ---- LineReader -------------------------------------------------------------

struct ReaderCase {
  std::string name;
  std::string text;
  // For a case that stops at the limit, these are the lines delivered before the long one.
  std::vector<std::string> want;
  bool wantTooLong = false;
};

TEST(LineReader, SplitsLinesAndStopsAtTheLimit) {
  // A line of limit - 1 bytes passes, with or without a line feed after it. One more byte fails,
  // and a carriage return counts as that byte although it would be dropped from the result.
  const std::string atLimit(limit - 1, 'a');
  const std::vector<ReaderCase> cases = {
      {"lf", "a\nb", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"final cr dropped", "a\nb\r", {"a", "b"}},
      {"only one cr dropped", "a\r\r\n", {"a\r"}},
      {"inner cr kept", "a\rb", {"a\rb"}},
      {"empty lines kept", "a\n\n\nb", {"a", "", "", "b"}},
      {"no empty last line", "a\n", {"a"}},
      {"empty text", "", {}},
      {"longest line with lf", atLimit + "\nz", {atLimit, "z"}},
      {"longest last line", "z\n" + atLimit, {"z", atLimit}},
      {"cr counts toward the limit", atLimit + "\r\n", {}, true},
      {"one byte too long with lf", "z\n" + atLimit + "a\nq", {"z"}, true},
      {"one byte too long at the end", "z\n" + atLimit + "a", {"z"}, true},
      {"70 KiB line", std::string(70 * 1024, 'x') + "\nafter", {}, true},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader(c.text);
    std::vector<std::string> got;
    while (const auto line = reader.Next()) got.emplace_back(*line);
    EXPECT_EQ(got, c.want);
    if (c.wantTooLong) {
      // Next gives nothing both at the end of the text and after a failure, so status is what
      // tells them apart. A failed reader stays stopped: the line "after" in the last case is not
      // delivered.
      ASSERT_FALSE(reader.status());
      EXPECT_EQ(reader.status().error().message(), tooLong);
      EXPECT_FALSE(reader.Next());
    } else {
      EXPECT_TRUE(reader.status());
    }
  }
}

// ---- parseGPUs ----------------------------------------------------------------

struct GPUCase {
  std::string name;
  std::string out;
  std::vector<models::GPU> want;
  std::string wantError;  // empty: the parse succeeds
};

// The records expected from the eight GPU sample. For i = 2, used is 20003 and the share is 20003
// / 81559 * 100, about 24.5.
std::vector<models::GPU> eightGPUs() {
  std::vector<models::GPU> gpus;
  for (int i = 0; i < 8; ++i) {
    const double used = i * 10000 + 3;
    gpus.push_back({i, used, 81559, used / 81559 * 100});
  }
  return gpus;
}

TEST(ParseGPUs, Table) {
  // The shares are written as divisions because a value such as 1024 / 24576 * 100 has no exact
  // decimal form.
  const std::vector<models::GPU> twoGPUs = {{0, 1024, 24576, 1024.0 / 24576 * 100},
                                            {1, 20480, 24576, 20480.0 / 24576 * 100}};
  // Used memory is clamped between 0 and total: -5 gives 0, and 9000 of 8192 gives 8192 and 100
  // percent. A total of zero or less is refused, as no share can be computed from it. A malformed
  // line fails the parse and loses the good lines before it, and so does a line over the limit,
  // even when the excess is just spaces. The message shows the line trimmed, with control
  // characters escaped.
  const std::vector<GPUCase> cases = {
      {"one GPU", toolOutput("nvidia_gpu_1_lf.txt"), {{0, 2048, 8192, 25}}, ""},
      {"two GPUs crlf, tool order", toolOutput("nvidia_gpu_2_crlf.txt"), twoGPUs, ""},
      {"two GPUs lf", toolOutput("nvidia_gpu_2_lf.txt"), twoGPUs, ""},
      {"eight GPUs", toolOutput("nvidia_gpu_8_crlf.txt"), eightGPUs(), ""},
      {"blank lines and extra fields",
       toolOutput("nvidia_gpu_blank_extra.txt"),
       {{0, 512, 8192, 6.25}, {1, 7168, 12288, 7168.0 / 12288 * 100}},
       ""},
      {"fractional MiB and spaces", "  3 ,\t100.5 , 201  ", {{3, 100.5, 201, 50}}, ""},
      {"used below zero", "0, -5, 8192", {{0, 0, 8192, 0}}, ""},
      {"used above total", "0, 9000, 8192", {{0, 8192, 8192, 100}}, ""},
      {"blank output", " \r\n\t \n", {}, "nvidia-smi: sortie vide"},
      {"empty output", "", {}, "nvidia-smi: sortie vide"},
      {"two fields", "0, 2048", {}, "nvidia-smi: format inattendu: \"0, 2048\""},
      {"line shown trimmed", "  0, 2048 \r\n", {}, "nvidia-smi: format inattendu: \"0, 2048\""},
      {"control characters escaped",
       "0\t2048\t8192",
       {},
       "nvidia-smi: format inattendu: \"0\\t2048\\t8192\""},
      {"second line malformed drops the first",
       "0, 2048, 8192\r\n1; 2048; 8192\r\n",
       {},
       "nvidia-smi: format inattendu: \"1; 2048; 8192\""},
      {"index not an integer",
       "GPU-0, 2048, 8192",
       {},
       "nvidia-smi: index invalide: " + intError("GPU-0")},
      {"index with a fraction",
       "1.0, 2048, 8192",
       {},
       "nvidia-smi: index invalide: " + intError("1.0")},
      {"used [N/A]",
       toolOutput("nvidia_gpu_used_na.txt"),
       {},
       "nvidia-smi: valeur 'used' invalide: " + floatError("[N/A]")},
      {"total N/A",
       toolOutput("nvidia_gpu_total_na.txt"),
       {},
       "nvidia-smi: valeur 'total' invalide: " + floatError("N/A")},
      {"used nan", "0, nan, 8192", {}, "nvidia-smi: valeur 'used' invalide: " + floatError("nan")},
      {"total inf", "0, 1, Inf", {}, "nvidia-smi: valeur 'total' invalide: " + floatError("Inf")},
      {"total zero", "0, 0, 0", {}, "nvidia-smi: total invalide (0.000000)"},
      {"total negative", "0, 1, -1.5", {}, "nvidia-smi: total invalide (-1.500000)"},
      {"first line over 64 KiB",
       "0, 2048, 8192" + std::string(70 * 1024, ' ') + "\n1, 1, 2",
       {},
       "nvidia-smi: lecture invalide: " + tooLong},
      {"long line after good ones",
       "0, 2048, 8192\n" + std::string(70 * 1024, '7') + "\n",
       {},
       "nvidia-smi: lecture invalide: " + tooLong},
  };
  for (const GPUCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseGPUs(c.out);
    // An empty wantError selects the success branch, so want is not looked at in failing cases.
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }
}

TEST(ParseGPUs, LineEndsDoNotMatter) {
  const auto crlf = parseGPUs(toolOutput("nvidia_gpu_2_crlf.txt"));
  const auto lf = parseGPUs(toolOutput("nvidia_gpu_2_lf.txt"));
  ASSERT_TRUE(crlf);
  ASSERT_TRUE(lf);
  EXPECT_EQ(*crlf, *lf);
}

TEST(ParseGPUs, KeepsTheNumberReadersErrorAsCause) {
  const auto got = parseGPUs("0, x, 8192");
  ASSERT_FALSE(got);
  // The message could hold a mere copy of the text; unwrap has to give the reader's error as an
  // object of its own. The null check must stop the test before the pointer is used.
  ASSERT_NE(got.error().unwrap(), nullptr);
  EXPECT_EQ(got.error().unwrap()->message(), floatError("x"));
}

// ---- parseNvidiaComputeApps ---------------------------------------------------

struct ComputeCase {
  std::string name;
  std::string out;
  std::vector<models::Process> want;
  std::string wantError;
};

// RAM is -1 because this tool's list does not tell it; GPU memory that is not available is -1 as
// well.
models::Process gpuProcess(std::int64_t pid, std::string name, double vram) {
  return {.PID = pid, .Name = std::move(name), .VRAMMB = vram, .RAMMB = -1, .SwapMB = 0};
}

TEST(ParseNvidiaComputeApps, Table) {
  const std::string ollama =
      R"(C:\Program Files\Ollama\lib\ollama\runners\cuda_v12\ollama_llama_server.exe)";
  const std::string blender = R"(C:\Program Files\Blender Foundation\Blender 4.1\blender.exe)";
  // Memory given as N/A in brackets, or as n/a in small letters, keeps the process with -1, but
  // "[Not Supported]" drops the line. A negative figure such as -3 passes unchanged. If no line is
  // usable the result is an empty list, whereas blank output is an error. An overlong line ends
  // the list without an error: process 1 is kept and process 3 is not reached.
  const std::vector<ComputeCase> cases = {
      {"windows paths, N/A memory kept, a comma in a name",
       toolOutput("nvidia_compute_windows.txt"),
       {gpuProcess(1234, ollama, 5120), gpuProcess(5678, R"(C:\Windows\explorer.exe)", -1),
        gpuProcess(4321, blender, 2048)},
       ""},
      {"one process",
       R"(1234, C:\AI\server.exe, 512)",
       {gpuProcess(1234, R"(C:\AI\server.exe)", 512)},
       ""},
      {"memory kept as printed",
       "77, a.exe, -3\n78, b.exe, 10.25",
       {gpuProcess(77, "a.exe", -3), gpuProcess(78, "b.exe", 10.25)},
       ""},
      {"no usable line", "1234, a.exe\nabc, b.exe, 1\n5, c.exe, [Not Supported]\n", {}, ""},
      {"not available in any spelling",
       "5, c.exe, [N/A]\n6, d.exe, n/a\n7, e.exe, [n/a]",
       {gpuProcess(5, "c.exe", -1), gpuProcess(6, "d.exe", -1), gpuProcess(7, "e.exe", -1)},
       ""},
      {"blank output", "\r\n  \r\n", {}, "nvidia-smi compute-apps: sortie vide"},
      {"long line ends the list",
       "1, a.exe, 10\r\n2, " + std::string(70 * 1024, 'b') + ", 20\r\n3, c.exe, 30\r\n",
       {gpuProcess(1, "a.exe", 10)},
       ""},
  };
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseNvidiaComputeApps(c.out);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }
}

// ---- parsePowershellProcessCSV --------------------------------------------------

models::Process ramProcess(std::int64_t pid, std::string name, double ramMB) {
  // The reverse of gpuProcess: RAM is known and GPU memory is -1.
  return {.PID = pid, .Name = std::move(name), .VRAMMB = -1, .RAMMB = ramMB, .SwapMB = 0};
}

TEST(ParsePowershellProcessCSV, Table) {
  // The header decides which column is which, so the order is free, but letter case must match.
  // With Id given twice the last one counts: the row 1,a,2097152,2 gives pid 2. WorkingSet64 is
  // divided by 1048576, so 524288 becomes 0.5. Quotes do not protect a comma, so the "Acme, Inc"
  // row is dropped. A header with no row after it is an error, but rows that are all unusable give
  // an empty list.
  const std::vector<ComputeCase> cases = {
      {"PowerShell 5.1 output, CR LF",
       toolOutput("powershell_get_process_51.txt"),
       {ramProcess(4242, "chrome", 1024), ramProcess(1880, "MsMpEng", 393.53125),
        ramProcess(9316, "Memory Compression", 288), ramProcess(15024, "Code", 150),
        ramProcess(6044, "explorer", 128)},
       ""},
      {"columns in another order",
       toolOutput("powershell_get_process_reordered.txt"),
       {ramProcess(7788, "blender", 2048), ramProcess(3120, "ollama_llama_server", 1536)},
       ""},
      {"unquoted, spaced header and values",
       "  Id , ProcessName,WorkingSet64 \n 7 , init , 1048576\n",
       {ramProcess(7, "init", 1)},
       ""},
      {"later duplicate column wins",
       "Id,ProcessName,WorkingSet64,Id\n1,a,2097152,2\n",
       {ramProcess(2, "a", 2)},
       ""},
      {"bad lines skipped",
       "\"Id\",\"ProcessName\",\"WorkingSet64\"\r\n"
       "\"1\",\"short\"\r\n"
       "\r\n"
       "\"x1\",\"badpid\",\"1048576\"\r\n"
       "\"7\",\"Acme, Inc\",\"1048576\"\r\n"
       "\"8\",\"badws\",\"\"\r\n"
       "\"9\",\"ok\",\"524288\"\r\n",
       {ramProcess(9, "ok", 0.5)},
       ""},
      {"every line skipped",
       "\"Id\",\"ProcessName\",\"WorkingSet64\"\r\n\"a\",\"b\",\"c\"\r\n",
       {},
       ""},
      {"no line limit here",
       "\"Id\",\"ProcessName\",\"WorkingSet64\"\r\n\"5\",\"" + std::string(70 * 1024, 'n') +
           "\",\"1048576\"\r\n",
       {ramProcess(5, std::string(70 * 1024, 'n'), 1)},
       ""},
      {"header only",
       "\"Id\",\"ProcessName\",\"WorkingSet64\"\r\n",
       {},
       "Get-Process: sortie vide"},
      {"blank output", " \r\n", {}, "Get-Process: sortie vide"},
      {"WorkingSet64 missing",
       toolOutput("powershell_get_process_no_ws.txt"),
       {},
       R"(Get-Process: en-tête inattendu: "\"Id\",\"ProcessName\"\r")"},
      {"letter case differs",
       "id,ProcessName,WorkingSet64\n1,a,1\n",
       {},
       R"(Get-Process: en-tête inattendu: "id,ProcessName,WorkingSet64")"},
  };
  // The 70 KiB name passes here, where parseNvidiaComputeApps would end its list, because
  // LineReader's limit does not apply to this parser.
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parsePowershellProcessCSV(c.out);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }
}

}  // namespace
}  // namespace kessnar::hardware
