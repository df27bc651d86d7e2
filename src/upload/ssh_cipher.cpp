#include "upload/ssh_cipher.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <new>
#include <string>

namespace kestrelbay::upload {
namespace {
// Named apart: unity builds put this file's names beside other files' own.
namespace bulk_ctr {

constexpr const char* kProvider = "kbbulkctr";
// Keystream made per step: large enough that OpenSSL's per-call cost vanishes,
// small enough to stay in the first-level cache.
constexpr std::size_t kStep = 8192;

OSSL_LIB_CTX* g_ctx = nullptr;

// One direction of one session: the stock AES-CTR of the default provider,
// run over zeros ahead of need, and how much of that keystream is used.
struct CtrCtx {
  EVP_CIPHER_CTX* inner = nullptr;
  std::size_t key_len = 0;
  std::size_t used = kStep;  // all used: the next byte needs a new step
  bool started = false;      // bytes went through since the counter was set
  unsigned char stream[kStep];
};

const unsigned char* zeros() {
  static const unsigned char z[kStep] = {};
  return z;
}

template <std::size_t KeyLen>
void* new_ctx(void*) {
  auto* c = new (std::nothrow) CtrCtx();
  if (!c) return nullptr;
  c->key_len = KeyLen;
  c->inner = EVP_CIPHER_CTX_new();
  if (!c->inner) {
    delete c;
    return nullptr;
  }
  return c;
}

void free_ctx(void* vctx) {
  auto* c = static_cast<CtrCtx*>(vctx);
  if (!c) return;
  EVP_CIPHER_CTX_free(c->inner);
  OPENSSL_cleanse(c->stream, sizeof c->stream);
  delete c;
}

// CTR runs the same way both ways: the keystream only depends on key and
// counter. Key and counter may come in separate calls; a new key in the middle
// of a stream without a new counter is refused (where the counter stands is
// ahead of the bytes used, by what was made in advance).
int init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
         const OSSL_PARAM[]) {
  auto* c = static_cast<CtrCtx*>(vctx);
  if (key && keylen != c->key_len) return 0;
  if (iv && ivlen != 16) return 0;
  if (key && !iv && c->started) return 0;
  if (iv) c->started = false;
  EVP_CIPHER* stock = nullptr;
  if (!EVP_CIPHER_CTX_get0_cipher(c->inner)) {
    stock = EVP_CIPHER_fetch(g_ctx, "AES-128-CTR", "provider=default");
    if (!stock) return 0;
  }
  int ok = EVP_EncryptInit_ex2(c->inner, stock, key, iv, nullptr);
  EVP_CIPHER_free(stock);
  c->used = kStep;
  return ok;
}

int run(void* vctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl) {
  auto* c = static_cast<CtrCtx*>(vctx);
  if (outsize < inl) return 0;
  if (inl == 16 && c->used + 16 <= kStep) {  // libssh2's every call
    std::uint64_t a[2], k[2];
    std::memcpy(a, in, 16);
    std::memcpy(k, c->stream + c->used, 16);
    a[0] ^= k[0];
    a[1] ^= k[1];
    std::memcpy(out, a, 16);
    c->used += 16;
    c->started = true;
    *outl = 16;
    return 1;
  }
  for (std::size_t done = 0; done < inl;) {
    if (c->used == kStep) {
      int n = 0;
      if (EVP_EncryptUpdate(c->inner, c->stream, &n, zeros(), static_cast<int>(kStep)) != 1 ||
          n != static_cast<int>(kStep))
        return 0;
      c->used = 0;
    }
    std::size_t take = std::min(inl - done, kStep - c->used);
    const unsigned char* ks = c->stream + c->used;
    std::size_t i = 0;
    for (; i + 8 <= take; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, in + done + i, 8);
      std::memcpy(&b, ks + i, 8);
      a ^= b;
      std::memcpy(out + done + i, &a, 8);
    }
    for (; i < take; ++i) out[done + i] = in[done + i] ^ ks[i];
    c->used += take;
    done += take;
  }
  c->started = c->started || inl > 0;
  if (outl) *outl = inl;
  return 1;
}

int final(void*, unsigned char*, size_t* outl, size_t) {
  *outl = 0;
  return 1;
}

template <std::size_t KeyLen>
int get_params(OSSL_PARAM params[]) {
  OSSL_PARAM* p;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_MODE)) && !OSSL_PARAM_set_uint(p, EVP_CIPH_CTR_MODE))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) && !OSSL_PARAM_set_size_t(p, KeyLen)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) && !OSSL_PARAM_set_size_t(p, 16)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_BLOCK_SIZE)) && !OSSL_PARAM_set_size_t(p, 1)) return 0;
  for (const char* flag : {OSSL_CIPHER_PARAM_AEAD, OSSL_CIPHER_PARAM_CUSTOM_IV, OSSL_CIPHER_PARAM_CTS,
                           OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, OSSL_CIPHER_PARAM_HAS_RAND_KEY})
    if ((p = OSSL_PARAM_locate(params, flag)) && !OSSL_PARAM_set_int(p, 0)) return 0;
  return 1;
}

const OSSL_PARAM* gettable_params(void*) {
  static const OSSL_PARAM table[] = {
      OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_AEAD, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CTS, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_HAS_RAND_KEY, nullptr),
      OSSL_PARAM_END};
  return table;
}

int get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* c = static_cast<CtrCtx*>(vctx);
  OSSL_PARAM* p;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN)) && !OSSL_PARAM_set_size_t(p, c->key_len)) return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN)) && !OSSL_PARAM_set_size_t(p, 16)) return 0;
  return 1;
}

const OSSL_PARAM* gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM table[] = {OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
                                     OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr), OSSL_PARAM_END};
  return table;
}

// Padding means nothing to a stream cipher; anything else is not offered.
int set_ctx_params(void*, const OSSL_PARAM params[]) {
  for (const OSSL_PARAM* p = params; p && p->key; ++p)
    if (std::strcmp(p->key, OSSL_CIPHER_PARAM_PADDING) != 0) return 0;
  return 1;
}

const OSSL_PARAM* settable_ctx_params(void*, void*) {
  static const OSSL_PARAM table[] = {OSSL_PARAM_uint(OSSL_CIPHER_PARAM_PADDING, nullptr), OSSL_PARAM_END};
  return table;
}

using Fn = void (*)(void);

template <std::size_t KeyLen>
const OSSL_DISPATCH* cipher_functions() {
  static const OSSL_DISPATCH table[] = {
      {OSSL_FUNC_CIPHER_NEWCTX, reinterpret_cast<Fn>(&new_ctx<KeyLen>)},
      {OSSL_FUNC_CIPHER_FREECTX, reinterpret_cast<Fn>(&free_ctx)},
      {OSSL_FUNC_CIPHER_ENCRYPT_INIT, reinterpret_cast<Fn>(&init)},
      {OSSL_FUNC_CIPHER_DECRYPT_INIT, reinterpret_cast<Fn>(&init)},
      {OSSL_FUNC_CIPHER_UPDATE, reinterpret_cast<Fn>(&run)},
      {OSSL_FUNC_CIPHER_FINAL, reinterpret_cast<Fn>(&final)},
      {OSSL_FUNC_CIPHER_CIPHER, reinterpret_cast<Fn>(&run)},
      {OSSL_FUNC_CIPHER_GET_PARAMS, reinterpret_cast<Fn>(&get_params<KeyLen>)},
      {OSSL_FUNC_CIPHER_GETTABLE_PARAMS, reinterpret_cast<Fn>(&gettable_params)},
      {OSSL_FUNC_CIPHER_GET_CTX_PARAMS, reinterpret_cast<Fn>(&get_ctx_params)},
      {OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(&gettable_ctx_params)},
      {OSSL_FUNC_CIPHER_SET_CTX_PARAMS, reinterpret_cast<Fn>(&set_ctx_params)},
      {OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(&settable_ctx_params)},
      {0, nullptr}};
  return table;
}

const OSSL_ALGORITHM* query(void*, int operation, int* no_cache) {
  *no_cache = 0;
  static const OSSL_ALGORITHM ciphers[] = {
      {"AES-128-CTR", "provider=kbbulkctr", cipher_functions<16>(), nullptr},
      {nullptr, nullptr, nullptr, nullptr}};
  return operation == OSSL_OP_CIPHER ? ciphers : nullptr;
}

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  static const OSSL_DISPATCH table[] = {{OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<Fn>(&query)},
                                        {0, nullptr}};
  *out = table;
  *provctx = nullptr;
  return 1;
}

// A library context of its own: the default provider for everything, ours
// preferred where it has the algorithm. Null when it cannot be built.
OSSL_LIB_CTX* bulk_ctx() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    if (!OSSL_PROVIDER_load(ctx, "default") || !OSSL_PROVIDER_add_builtin(ctx, kProvider, &provider_init) ||
        !OSSL_PROVIDER_load(ctx, kProvider) ||
        !EVP_set_default_properties(ctx, (std::string("?provider=") + kProvider).c_str())) {
      OSSL_LIB_CTX_free(ctx);
      return;
    }
    g_ctx = ctx;
  });
  return g_ctx;
}

}  // namespace bulk_ctr
}  // namespace

BulkCtrScope::BulkCtrScope() {
  if (OSSL_LIB_CTX* ctx = bulk_ctr::bulk_ctx()) {
    previous_ = OSSL_LIB_CTX_set0_default(ctx);
    set_ = previous_ != nullptr;
  }
}

BulkCtrScope::~BulkCtrScope() {
  if (set_) OSSL_LIB_CTX_set0_default(previous_);
}

}  // namespace kestrelbay::upload
