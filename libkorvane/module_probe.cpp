// Format probing without a module: the header probe over a memory block, the caller's input stream
// or stream callbacks, and the could-open estimate that probes or loads as the effort allows.
#include <algorithm>
#include <cmath>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "libkorvane/module_impl.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io/io_callback.hpp"
#include "zrk/io/io_stream.hpp"

namespace korvane {

namespace {

int checked_probe_result(int result) {
  if (result != probe_result_match && result != probe_result_no_match && result != probe_result_need_more_data)
    throw korvane::exception("internal error");
  return result;
}

// The engine refuses these without words; the caller is told what was wrong.
int probe(std::uint64_t flags, const void* data, std::size_t size, const std::uint64_t* filesize) {
  if (data == nullptr)
    throw std::invalid_argument("no data to probe (null pointer)");
  if (filesize != nullptr && *filesize < size)
    throw std::out_of_range("the head given (" + std::to_string(size) + " bytes) is longer than the file size given (" +
                            std::to_string(*filesize) + " bytes)");
  return checked_probe_result(
      static_cast<int>(Korvane::CSoundFile::ProbeData(static_cast<Korvane::ProbeFlags>(flags), data, size, filesize)));
}

}  // namespace

int module_impl::probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size,
                                   std::uint64_t filesize) {
  return probe(flags, data, size, &filesize);
}

int module_impl::probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size,
                                   std::uint64_t filesize) {
  return probe(flags, data, size, &filesize);
}

int module_impl::probe_file_header_without_filesize(std::uint64_t flags, const std::byte* data, std::size_t size) {
  return probe(flags, data, size, nullptr);
}

int module_impl::probe_file_header_without_filesize(std::uint64_t flags, const std::uint8_t* data, std::size_t size) {
  return probe(flags, data, size, nullptr);
}

int module_impl::probe_file_header(std::uint64_t flags, std::istream& stream) {
  if (stream.bad())
    throw korvane::exception("error reading stream");
  const bool seekable = zrk::IO::FileDataStdStream::IsSeekable(stream);
  std::uint64_t filesize = seekable ? zrk::IO::FileDataStdStream::GetLength(stream) : 0;
  const std::istream::pos_type start = seekable ? stream.tellg() : std::istream::pos_type(-1);
  std::vector<std::byte> buffer(probe_file_header_get_recommended_size());
  // The head ends where the read stops, at the end of the stream or where its buffer fails, as the
  // data of a load from the same stream does.
  if (!seekable) {
    stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    return probe(flags, buffer.data(), static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)),
                 nullptr);
  }
  const std::size_t count = zrk::IO::FileDataStdStream::ReadAt(
      stream, static_cast<std::uint64_t>(std::streamoff(start)), zrk::IO::byte_span(buffer));
  // The size is the one a load would find: a stream may end before the length it reports.
  const std::ios::iostate state = stream.rdstate();
  filesize = zrk::IO::FileDataStdStreamSeekable(stream, static_cast<zrk::IO::pos_type>(filesize)).length();
  stream.clear();
  stream.seekg(start + static_cast<std::streamoff>(count));
  stream.clear(state);
  return probe(flags, buffer.data(), std::min<std::uint64_t>(count, filesize), &filesize);
}

int module_impl::probe_file_header_from_stream(std::uint64_t flags, const stream_callbacks& callbacks) {
  if (!callbacks.read)
    throw korvane::exception("error reading stream");
  using source = zrk::IO::FileDataCallbackStream;
  const bool seekable = source::IsSeekable(callbacks.stream, callbacks.seek, callbacks.tell);
  std::uint64_t filesize = seekable ? source::GetLength(callbacks.stream, callbacks.seek, callbacks.tell) : 0;
  std::vector<std::byte> buffer(probe_file_header_get_recommended_size());
  std::size_t count = 0;
  while (count < buffer.size()) {
    const std::size_t got = callbacks.read(callbacks.stream, buffer.data() + count, buffer.size() - count);
    if (got == 0)
      break;
    count += std::min(got, buffer.size() - count);
  }
  if (!seekable)
    return probe(flags, buffer.data(), count, nullptr);
  // The size is the one a load would find: a stream may end before the length it reports.
  const std::int64_t after_head = callbacks.tell(callbacks.stream);
  filesize = zrk::IO::FileDataCallbackStreamSeekable(callbacks, static_cast<zrk::IO::pos_type>(filesize)).length();
  if (after_head >= 0)
    callbacks.seek(callbacks.stream, after_head, zrk::IO::CallbackStream::seek_set);
  return probe(flags, buffer.data(), std::min<std::uint64_t>(count, filesize), &filesize);
}

double module_impl::could_open_probability(const zrk::IO::FileReader& file, double effort, const log_interface& log) {
  try {
    if (effort >= 0.2) {
      std::uint32_t flags = 0;
      double answer = 0.6;
      if (effort >= 0.8) {
        flags = Korvane::LoadPatterns | Korvane::LoadSamples | Korvane::LoadPluginData | Korvane::LoadPluginInstances;
        answer = 1.0;
      } else if (effort >= 0.6) {
        flags = Korvane::LoadSamples;
        answer = 0.8;
      }
      auto sndFile = std::make_unique<Korvane::CSoundFile>();
      log_forwarder forwarder(log);
      sndFile->SetCustomLog(&forwarder);
      const bool loaded = sndFile->OpenFromReader(file, static_cast<Korvane::LoadFlags>(flags));
      sndFile->Destroy();
      sndFile->SetCustomLog(nullptr);
      return loaded ? answer : 0.0;
    }
    if (effort >= 0.1) {
      zrk::IO::FileReader reader = file;
      const auto head = reader.view_bytes(probe_file_header_get_recommended_size());
      const std::uint64_t filesize = reader.length();
      switch (probe(probe_flags_default, head.data(), head.size(), &filesize)) {
      case probe_result_match: return 0.6;
      case probe_result_need_more_data: return 0.3;
      default: return 0.0;
      }
    }
    return 0.2;
  } catch (...) {
    return 0.0;
  }
}

}  // namespace korvane
