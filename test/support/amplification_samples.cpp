// Files of compressed sample data inside modules that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

namespace korvane_test {

std::vector<AmplificationCase> sample_amplification_cases() {
  return {};
}

} // namespace korvane_test
