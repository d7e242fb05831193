// Files of data named more than once that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

namespace korvane_test {

std::vector<AmplificationCase> shared_data_amplification_cases() {
  return {};
}

} // namespace korvane_test
