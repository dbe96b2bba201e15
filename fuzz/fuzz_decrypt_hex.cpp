// DecryptHexString over any text and key. Layout of an input: the first byte
// is the key's length, then the key, then the hex text (each read as a C
// string). The output area is exactly 8*floor(n/16)+1 bytes; every block
// must equal a separate decryption of its 16 characters, the terminator
// must be in place, the cipher state must be all zero afterwards, and
// EncryptHexString of the plain bytes must give back the bytes the hex
// text stands for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/blowfish.h"

namespace {

// The bytes a hex text stands for, as the decoder reads them.
std::vector<unsigned char> Bytes(const std::string& hex, size_t count) {
  std::vector<unsigned char> bytes(count / 2);
  HexToBytes(hex.c_str(), count, bytes.data());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t keyLength = data[0];
  if (keyLength > size - 1) keyLength = size - 1;
  std::string key(reinterpret_cast<const char*>(data) + 1, keyLength);
  std::string hex(reinterpret_cast<const char*>(data) + 1 + keyLength, size - 1 - keyLength);
  key.resize(std::strlen(key.c_str()));
  hex.resize(std::strlen(hex.c_str()));

  size_t blocks = hex.size() / 16;
  std::vector<unsigned char> out(8 * blocks + 1, 0xA5);
  if (DecryptHexString(hex.c_str(), out.data(), key.c_str()) != 1) std::abort();
  if (out[8 * blocks] != 0) std::abort();

  const auto* words = reinterpret_cast<const uint32_t*>(&BfProcessState);
  for (size_t i = 0; i < sizeof(BfState) / sizeof(uint32_t); ++i) {
    if (words[i] != 0) std::abort();
  }

  for (size_t m = 0; m < blocks; ++m) {
    unsigned char single[9];
    DecryptHexString(hex.substr(16 * m, 16).c_str(), single, key.c_str());
    if (std::memcmp(single, out.data() + 8 * m, 8) != 0) std::abort();
  }

  // Encrypting the plain bytes again gives back the cipher bytes.
  std::string again = EncryptHexString(reinterpret_cast<const char*>(out.data()), 8 * blocks, key.c_str());
  if (again.size() != 16 * blocks) std::abort();
  if (Bytes(again, again.size()) != Bytes(hex, 16 * blocks)) std::abort();
  return 0;
}
