// The public class `korvane::module_ext`: a `korvane::module` whose implementation is a
// module_ext_impl, so that its extension interfaces can be looked up by name.
#include <stdexcept>

#include "libkorvane/exception_boundary.hpp"
#include "libkorvane/libkorvane.hpp"
#include "libkorvane/module_ext_impl.hpp"

namespace korvane {

namespace {

// Builds the implementation from whichever input the constructor received (a stream, a vector, or
// a pointer with a size), placed before the log and the initial ctls to match the module_ext_impl
// constructor's argument order; the caller's std::ostream is wrapped in a std_ostream_log that the
// implementation owns, and construction runs inside at_boundary.
template <typename... Args>
module_ext_impl* make_ext_impl(std::ostream& log, const module::initial_ctls_map& ctls, Args&&... input) {
  return at_boundary(
      [&] { return new module_ext_impl(std::forward<Args>(input)..., std::make_unique<std_ostream_log>(log), ctls); });
}

}  // namespace

// Each constructor builds the whole implementation; the inherited `impl` points into it without
// owning it, which the destructor below accounts for.
module_ext::module_ext(std::istream& stream, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, stream)) {
  // Runs only after ext_impl has been initialised, so the base class receives the finished object;
  // the other seven constructors repeat this same step.
  set_impl(ext_impl);
}
module_ext::module_ext(const std::vector<std::byte>& data, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data)) {
  set_impl(ext_impl);
}
module_ext::module_ext(const std::vector<std::uint8_t>& data, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data)) {
  set_impl(ext_impl);
}
module_ext::module_ext(const std::vector<char>& data, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data)) {
  set_impl(ext_impl);
}
module_ext::module_ext(const std::byte* data, std::size_t size, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data, size)) {
  set_impl(ext_impl);
}
module_ext::module_ext(const std::uint8_t* data, std::size_t size, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data, size)) {
  set_impl(ext_impl);
}
module_ext::module_ext(const char* data, std::size_t size, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data, size)) {
  set_impl(ext_impl);
}
module_ext::module_ext(const void* data, std::size_t size, std::ostream& log, const initial_ctls_map& ctls)
    : ext_impl(make_ext_impl(log, ctls, data, size)) {
  set_impl(ext_impl);
}

// The base is default-constructed and the constructor then throws, so a copy never exists and
// ext_impl never has a second owner.
module_ext::module_ext(const module_ext&) : module() {
  throw std::runtime_error("korvane::module_ext is non-copyable");
}

// The base pointer is cleared before the delete because the base destructor runs after this body
// and must not find a pointer to freed memory.
module_ext::~module_ext() {
  set_impl(nullptr);
  delete ext_impl;
  ext_impl = nullptr;
}

ext::pattern_vis::~pattern_vis() = default;
ext::interactive::~interactive() = default;
ext::interactive2::~interactive2() = default;
ext::interactive3::~interactive3() = default;

// Forwards the name unchanged; the implementation decides what an unknown name yields.
void* module_ext::get_interface(const std::string& interface_id) { return ext_impl->get_interface(interface_id); }

}  // namespace korvane
