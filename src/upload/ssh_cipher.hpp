#pragma once
// libssh2 1.10 runs its cipher one 16-byte block per OpenSSL call, and an
// OpenSSL 3 call costs about twenty times what the block's AES does, so a bulk
// transfer spends most of its time there. While a BulkCtrScope is alive on a
// thread, the AES-CTR ciphers set up there (libssh2's, at the key exchange)
// come from a small provider of our own that XORs with keystream made ahead in
// large steps by OpenSSL's AES-CTR itself: the same bytes, a fraction of the
// cost. Everything else on the thread meets OpenSSL as usual.
typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

namespace kestrelbay::upload {

class BulkCtrScope {
 public:
  BulkCtrScope();
  ~BulkCtrScope();
  BulkCtrScope(const BulkCtrScope&) = delete;
  BulkCtrScope& operator=(const BulkCtrScope&) = delete;

 private:
  OSSL_LIB_CTX* previous_ = nullptr;
  bool set_ = false;
};

}  // namespace kestrelbay::upload
