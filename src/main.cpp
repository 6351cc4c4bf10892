/*
 * Runs the server; its result becomes the exit status.
 */
#include <string>
#include <vector>

#include "mcp/server.hpp"

int main(int argc, char** argv) {
  // Skips argv[0], so argc 3 gives two words.
  std::vector<std::string> words(argv + 1, argv + argc);
  return pelcro::mcp::run_server(words);
}
