/*
 * Builds a P-256 CA and server certificates with OpenSSL and writes them as PEM files. Create
 * comes first: it stores the folder that every certificate goes to, and the CA key and certificate
 * that IssueServerCert signs with. Both issuing methods run through Issue, which differs between
 * them only in issuer and signer. A certificate is filled by NewCert, extended by AddExtension,
 * signed and only then written. The CA pair stays in memory until the destructor, while server
 * keys live on only in their files.
 */
#include "sandbox/backend/test_ca.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace velk::sandbox {
namespace {

// Takes the oldest entry off the calling thread's OpenSSL error queue.
std::string OpenSslError(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
  return std::string(what) + ": " + buf;
}

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

// `value` uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The "hash" value is computed from the public key of `cert`, so that key must be set
// before.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here either way.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The caller owns the result and must still set the issuer and sign it. The certificate holds its
// own reference to `key`, which the caller still has to free.
X509* NewCert(EVP_PKEY* key, const std::string& common_name, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Back-dated a little so clocks a few seconds apart agree it is valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  // A key is for this user only, even a throw-away one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  cert != nullptr ? 0644 : 0600);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  // fdopen takes over the descriptor only when it succeeds.
  if (f == nullptr && fd >= 0) ::close(fd);
  if (f == nullptr) return false;
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0,
                                                   nullptr, nullptr) == 1;
  // fclose comes first in the expression so that the file is closed even after a failed write. Its
  // own failure counts too, since buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

TestCa::~TestCa() {
  // Both free functions accept null, so a CA that was never created can be destroyed.
  X509_free(static_cast<X509*>(ca_cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
}

bool TestCa::Create(const std::string& dir, std::string* error) {
  dir_ = dir;
  EVP_PKEY* key = NewKey();
  if (key == nullptr) {
    *error = OpenSslError("CA key");
    return false;
  }
  // Each CA is named after its folder: two sandbox CAs trusted from one
  // bundle (the backend's and the crash endpoint's) must not share a name,
  // or the TLS library checks a certificate against the wrong one.
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // With the folder "/tmp/velk-test-ca-Ab12Cd/" the name becomes "velk sandbox test CA
  // velk-test-ca-Ab12Cd".
  const size_t slash = folder.find_last_of('/');
  const std::string name =
      "velk sandbox test CA " +
      (slash == std::string::npos ? folder : folder.substr(slash + 1));
  X509* cert = NewCert(key, name, 1);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // The signature covers the extensions, so signing comes last.
  bool ok =
      AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE") &&
      AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
      AddExtension(cert, cert, NID_subject_key_identifier, "hash") &&
      X509_sign(cert, key, EVP_sha256()) > 0;
  ca_path_ = dir + "/ca.pem";
  if (!ok || !WritePem(ca_path_, cert, nullptr)) {
    *error = OpenSslError("CA certificate");
    X509_free(cert);
    EVP_PKEY_free(key);
    return false;
  }
  // The object owns both from here on; the failure path above frees them itself.
  ca_key_ = key;
  ca_cert_ = cert;
  return true;
}

bool TestCa::IssueServerCert(const std::string& stem,
                             const std::vector<std::string>& dns_names,
                             const std::vector<std::string>& ip_addresses,
                             ServerCertFiles* files, std::string* error) {
  return Issue(stem, dns_names, ip_addresses, false, files, error);
}

bool TestCa::IssueSelfSignedCert(const std::string& stem,
                                 const std::vector<std::string>& dns_names,
                                 const std::vector<std::string>& ip_addresses,
                                 ServerCertFiles* files, std::string* error) {
  return Issue(stem, dns_names, ip_addresses, true, files, error);
}

bool TestCa::Issue(const std::string& stem, const std::vector<std::string>& dns,
                   const std::vector<std::string>& ips, bool self_signed,
                   ServerCertFiles* files, std::string* error) {
  if (!self_signed && ca_cert_ == nullptr) {
    *error = "no CA";
    return false;
  }
  // Shared by all CAs of the program: the first certificate gets 101, clear of the CA's own serial
  // 1.
  static long serial = 100;
  EVP_PKEY* key = NewKey();
  if (key == nullptr) {
    *error = OpenSslError("server key");
    return false;
  }
  X509* cert = NewCert(key, dns.empty() ? "velk sandbox" : dns[0], ++serial);
  // Issuer and signer must change together, or the signature would not match the issuer named.
  X509* issuer = self_signed ? cert : static_cast<X509*>(ca_cert_);
  EVP_PKEY* signer = self_signed ? key : static_cast<EVP_PKEY*>(ca_key_);
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  std::string san;
  for (const std::string& name : dns)
    san += (san.empty() ? "" : ",") + ("DNS:" + name);
  for (const std::string& ip : ips)
    san += (san.empty() ? "" : ",") + ("IP:" + ip);
  bool ok =
      AddExtension(cert, issuer, NID_basic_constraints, "CA:FALSE") &&
      AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth") &&
      (san.empty() || AddExtension(cert, issuer, NID_subject_alt_name, san)) &&
      X509_sign(cert, signer, EVP_sha256()) > 0;
  // Set before anything is written, so a caller can remove even a half-written pair.
  files->cert_path = dir_ + "/" + stem + ".pem";
  files->key_path = dir_ + "/" + stem + "-key.pem";
  ok = ok && WritePem(files->cert_path, cert, nullptr) &&
       WritePem(files->key_path, nullptr, key);
  if (!ok) *error = OpenSslError("server certificate");
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace velk::sandbox
