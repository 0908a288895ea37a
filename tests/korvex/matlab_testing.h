// Shared helpers of the MAT-file tests: a fresh temporary directory per test, file bytes,
// stderr capture and an independent builder of version 4 and 5 bytes in either byte order.
#ifndef KORVEX_TESTS_MATLAB_TESTING_H
#define KORVEX_TESTS_MATLAB_TESTING_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/Exceptions"
#include "korvex/MultiMatrix"
#include "korvex/matlab_controller"
#include "tests/korvex/exception_testing.h"

namespace korvex::testing {

// Makes a fresh directory under the system's temporary directory and removes it with all
// it holds when the test ends.
class MatlabFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-mat-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The stem of a file in the directory (the library appends ".mat").
  std::string stem(const char* name) const { return (dir_ / name).string(); }
  std::string path(const char* name) const { return stem(name) + ".mat"; }

  std::string bytes(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A new file each time: rewriting a file in place makes some file systems (ext4) write it
  // out to disk when it is closed.
  void put(const char* name, const std::string& data) const {
    std::error_code ignored;
    std::filesystem::remove(path(name), ignored);
    std::ofstream out(path(name), std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  bool exists(const char* name) const { return std::filesystem::exists(path(name)); }
  // The bytes after the header of a version 5 file holding what f writes.
  std::string v5(const std::function<void(matlab_controller&)>& f, int flags = 0) {
    {
      matlab_controller out(stem("w").c_str(), 5, flags);
      f(out);
    }
    const std::string all = bytes("w");
    EXPECT_GE(all.size(), 128u);
    return all.size() < 128 ? std::string() : all.substr(128);
  }

  std::filesystem::path dir_;
};

// Runs f, returning what it wrote to standard error.
template <class F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  try {
    f();
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  return ::testing::internal::GetCapturedStderr();
}

inline std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i++) {
    if (i) out += ' ';
    const unsigned char c = static_cast<unsigned char>(data[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes in a chosen byte order, built without the library.
class Bytes {
 public:
  explicit Bytes(bool big) : big_(big) {}

  template <class T>
  static std::string pack(bool big, std::initializer_list<T> values) {
    return pack(big, std::vector<T>(values));
  }
  template <class T>
  static std::string pack(bool big, const std::vector<T>& values) {
    std::string out;
    for (T value : values) {
      char b[sizeof(T)];
      std::memcpy(b, &value, sizeof(T));
      // The tests run on a little-endian host.
      if (big)
        for (std::size_t i = 0; i < sizeof(T) / 2; i++) std::swap(b[i], b[sizeof(T) - 1 - i]);
      out.append(b, sizeof(T));
    }
    return out;
  }
  template <class T>
  std::string values(std::initializer_list<T> v) const {
    return pack(big_, v);
  }

  static std::string padded(std::string data, std::size_t from) {
    while ((data.size() + from) % 8) data += '\0';
    return data;
  }
  // A full-tag element with its padding.
  std::string element(int type, const std::string& data) const {
    return values<std::int32_t>({type, static_cast<std::int32_t>(data.size())}) + padded(data, 0);
  }
  // A small-tag element (data of 1 to 4 bytes).
  std::string small_element(int type, const std::string& data) const {
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(type),
                                    static_cast<std::uint16_t>(data.size())};
    std::string tag = big_ ? values<std::uint16_t>({words[1], words[0]})
                           : values<std::uint16_t>({words[0], words[1]});
    std::string body = data;
    body.resize(4, '\0');
    return tag + body;
  }
  // An array element with its flags, dimensions, name and content.
  std::string array(int matlab_class, bool iscomplex, std::initializer_list<std::int32_t> dims,
                    const std::string& name, const std::string& content) const {
    std::string body =
        element(6, values<std::uint32_t>(
                       {static_cast<std::uint32_t>(matlab_class) | (iscomplex ? 0x800u : 0u), 0}));
    body += element(5, values<std::int32_t>(dims));
    body += name.size() >= 1 && name.size() <= 4 ? small_element(1, name) : element(1, name);
    body += content;
    return values<std::int32_t>({14, static_cast<std::int32_t>(body.size())}) + body;
  }
  // The 128-byte file header.
  std::string header() const {
    std::string text = "MATLAB 5.0 MAT-file, test";
    text.resize(124, ' ');
    return text + (big_ ? std::string("\x01\x00MI", 4) : std::string("\x00\x01IM", 4));
  }
  // A version 4 matrix (values as doubles, column-major), M digit set for big-endian.
  std::string v4(int type_word, std::int32_t rows, std::int32_t cols, bool iscomplex,
                 const std::string& name, const std::string& data) const {
    return values<std::int32_t>({type_word, rows, cols, iscomplex ? 1 : 0,
                                 static_cast<std::int32_t>(name.size() + 1)}) +
           name + std::string(1, '\0') + data;
  }

 private:
  bool big_;
};

// Element (i, j, k) = 100 i + 10 j + k.
inline MultiMatrix<double, 3> digits(std::size_t d0, std::size_t d1, std::size_t d2) {
  MultiMatrix<double, 3> a;
  a.create(d0, d1, d2);
  for (std::size_t i = 0; i < d0; i++)
    for (std::size_t j = 0; j < d1; j++)
      for (std::size_t k = 0; k < d2; k++) a(i, j, k) = 100.0 * i + 10.0 * j + k;
  return a;
}

}  // namespace korvex::testing

#endif
