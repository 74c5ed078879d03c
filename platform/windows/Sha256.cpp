/*
 * Computes the SHA-256 digest of a memory block in one pass with the Windows BCrypt API, and
 * throws std::runtime_error when the block is too large or a call fails.
 */
#include "platform/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace platform {

namespace {

// NTSTATUS values of zero and above count as success.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// Closes the algorithm provider and the hash object on every way out.
struct HashHandles {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~HashHandles() {
    // The hash object is destroyed before the provider it was made from.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

}  // namespace

Sha256Digest Sha256(const void* data, std::size_t size) {
  // BCryptHashData takes a ULONG length, so a block larger than 4,294,967,295 bytes is refused
  // here.
  if (size > std::numeric_limits<ULONG>::max()) throw std::runtime_error("SHA-256 input too large");
  HashHandles handles;
  Sha256Digest digest{};
  // BCrypt takes non-const input pointers but only reads them.
  auto* input = static_cast<PUCHAR>(const_cast<void*>(data));
  // The && chain stops at the first failing call; HashHandles still releases whatever was opened.
  const bool ok = Succeeded(BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                  Succeeded(BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0, 0)) &&
                  Succeeded(BCryptHashData(handles.hash, input, static_cast<ULONG>(size), 0)) &&
                  Succeeded(BCryptFinishHash(handles.hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (!ok) throw std::runtime_error("SHA-256 digest failed");
  return digest;
}

}  // namespace platform
