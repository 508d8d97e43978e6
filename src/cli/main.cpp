#include "cli/cli.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  auto args = kessnar::platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program name
  return kessnar::cli::Main(args);
}
