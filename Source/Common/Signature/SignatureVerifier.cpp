/*
 * Decides whether a buffer's trailer holds valid signature entries for the given keys. The trailer
 * is parsed first to find the signed part, which is digested once into a heap context; each key is
 * then loaded into that same context, matched to an entry and checked against the shared digest.
 * Depending on the mode, the loop stops at the first success or at the first failure.
 */
#include "Common/Signature/SignatureVerifier.h"

#include "Common/Signature/SignatureVerifierSteps.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<SignAllocateRoutine> Allocate{nullptr};
std::atomic<SignReleaseRoutine> Release{nullptr};

// The verification context, released on every way out.
class ContextHolder {
public:
    ContextHolder()
    {
        const SignAllocateRoutine allocate = Allocate.load();
        void* block = allocate != nullptr ? allocate(sizeof(SignContextT)) : std::malloc(sizeof(SignContextT));
        context_ = static_cast<SignContextT*>(block);
        if (context_ != nullptr) std::memset(context_, 0, sizeof *context_);
    }
    // Reads the release routine only now, so changing the allocator during a verification would
    // pair a block with the wrong routine.
    ~ContextHolder()
    {
        if (context_ == nullptr) return;
        std::memset(context_, 0, sizeof *context_);
        const SignReleaseRoutine release = Release.load();
        if (release != nullptr) {
            release(context_);
        } else {
            std::free(context_);
        }
    }
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;

    SignContextT* get() const { return context_; }

private:
    SignContextT* context_ = nullptr;
};

// The nearest entry to the end that names the key, or null.
const SignatureEntryT* FindEntry(const SignTrailerT& trailer, const SignKeyT& key)
{
    for (int i = 0; i < trailer.count; ++i) {
        // Loading zeroes the key before copying its identifier, so the bytes after a short
        // identifier compare as zeros.
        if (std::memcmp(trailer.entries[i]->keyId, key.identifier, SignKeyIdLength) == 0) return trailer.entries[i];
    }
    return nullptr;
}

enum class KeyOutcome { NoEntry, Fails, Valid };

KeyOutcome TryKey(const SignContextT& context, const SignTrailerT& trailer)
{
    const SignatureEntryT* entry = FindEntry(trailer, context.key);
    if (entry == nullptr) return KeyOutcome::NoEntry;
    // Starts zeroed, so whatever the decoder leaves unwritten has a defined value in the check.
    BYTE decoded[SignDecodedLength] = {};
    SignDecodeText(entry->text, SignTextLength, decoded, sizeof decoded);
    return SignCheckEntry(context.digest, context.key, decoded) == SIGN_OK ? KeyOutcome::Valid : KeyOutcome::Fails;
}

}  // namespace

void SignSetAllocator(SignAllocateRoutine allocate, SignReleaseRoutine release)
{
    Allocate.store(allocate);
    Release.store(release);
}

LONG SignVerifyBuffer(const void* data, LONG size, LONG* signedLength, BOOL useBuiltinKey,
                      const void* const* keys, LONG keyCount, BOOL requireAll)
{
    // 1. Arguments.
    if (data == nullptr || size <= 0 || keyCount < 0) return SIGN_E_BADARGS;
    if (keys == nullptr && keyCount > 0) return SIGN_E_BADARGS;
    if (!useBuiltinKey && keyCount == 0) return SIGN_E_BADARGS;

    // 2. The trailer.
    const BYTE* bytes = static_cast<const BYTE*>(data);
    SignTrailerT trailer;
    SignParseTrailer(bytes, size, &trailer);
    if (trailer.count == 0) return SIGN_E_NOENTRY;
    // Set before any key is tried: a filled-in length does not mean that the signature verified.
    if (signedLength != nullptr) *signedLength = trailer.signedLength;

    // 3. The context.
    ContextHolder holder;
    SignContextT* context = holder.get();
    if (context == nullptr) return SIGN_E_NOMEMORY;

    // 4. The signed part, digested once for all keys.
    SignDigestBuffer(bytes, trailer.signedLength, &context->digest);

    // 5. Each key in turn, the built-in one first.
    bool someEntry = false;
    const LONG total = keyCount + (useBuiltinKey ? 1 : 0);
    for (LONG index = 0; index < total; ++index) {
        // With the built-in key and two others, total is 3: index 0 is the built-in key, 1 is
        // keys[0] and 2 is keys[1].
        const void* key = useBuiltinKey ? (index == 0 ? SignBuiltinKey() : keys[index - 1]) : keys[index];
        if (key == nullptr) return SIGN_E_BADARGS;
        // A null or malformed key ends the whole run even when any one key would do, but keys
        // after a successful one are not looked at.
        const LONG loaded = SignLoadKey(key, &context->key);
        if (loaded != SIGN_OK) return loaded;

        const KeyOutcome outcome = TryKey(*context, trailer);
        if (requireAll) {
            if (outcome == KeyOutcome::NoEntry) return SIGN_E_NOENTRY;
            if (outcome == KeyOutcome::Fails) return SIGN_E_NOTVERIFIED;
        } else {
            if (outcome == KeyOutcome::Valid) return SIGN_OK;
            if (outcome == KeyOutcome::Fails) someEntry = true;
        }
    }
    // 6. Without require-all, no key verified.
    if (requireAll) return SIGN_OK;
    // An entry that failed outweighs keys without one: if the first key has no entry and the
    // second one's fails, the answer is SIGN_E_NOTVERIFIED.
    return someEntry ? SIGN_E_NOTVERIFIED : SIGN_E_NOENTRY;
}
