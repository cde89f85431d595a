/*
 * Hashes a byte string with Windows CNG and returns the digest as 64 hexadecimal characters. Each
 * call opens its own provider, feeds the whole input to one hash object and finishes it; a failed
 * step leads to an empty string.
 */
#include "standin/sha256.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>

namespace brevix::standin {

namespace {

// Owns the provider handle, so that each return from sha256_hex closes it. It cannot be copied, as
// two owners would close the same handle twice.
class AlgorithmProvider {
public:
    AlgorithmProvider() {
        if (!BCRYPT_SUCCESS(
                ::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            // Null marks the failure, both for the caller's test and for the destructor.
            handle_ = nullptr;
        }
    }
    ~AlgorithmProvider() {
        if (handle_ != nullptr) {
            ::BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
    [[nodiscard]] BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    AlgorithmProvider provider;
    if (provider.get() == nullptr) {
        return "";
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider.get(), &hash, nullptr, 0, nullptr, 0, 0))) {
        return "";
    }
    // A SHA-256 digest is 32 bytes, and BCryptFinishHash wants a buffer of exactly that length.
    std::array<UCHAR, 32> digest{};
    // BCryptHashData takes a non-const input pointer but only reads it.
    auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    // Finishing is skipped when hashing failed, but the hash object is destroyed either way,
    // before the provider closes.
    const bool hashed =
        BCRYPT_SUCCESS(::BCryptHashData(hash, input, static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(
            ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    ::BCryptDestroyHash(hash);
    if (!hashed) {
        return "";
    }
    constexpr std::string_view hex = "0123456789abcdef";
    std::string text;
    for (const UCHAR byte : digest) {
        // High half first: the byte 0xA7 becomes "a7".
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

}  // namespace brevix::standin
