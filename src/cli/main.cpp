/*
 * Passes the platform's argument list to Main and exits with its status.
 */
#include "cli/cli.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  auto args = kessnar::platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program name
  return kessnar::cli::Main(args);
}
