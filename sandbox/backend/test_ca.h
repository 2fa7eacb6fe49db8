// A throw-away certificate authority for loopback tests: generated at test
// set-up into a temporary folder, never committed. It issues server
// certificates for chosen names and addresses.
#ifndef VELK_SANDBOX_BACKEND_TEST_CA_H_
#define VELK_SANDBOX_BACKEND_TEST_CA_H_

#include <string>
#include <vector>

namespace velk::sandbox {

struct ServerCertFiles {
  std::string cert_path;
  std::string key_path;
};

class TestCa {
 public:
  // Creates a CA key and certificate in `dir` ("ca.pem"). False with
  // `*error` when OpenSSL refuses or the folder cannot be written.
  bool Create(const std::string& dir, std::string* error);

  const std::string& ca_path() const { return ca_path_; }

  // A server certificate signed by this CA for the DNS names and IP
  // addresses given, written as `stem`.pem and `stem`-key.pem in the folder.
  bool IssueServerCert(const std::string& stem,
                       const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ip_addresses,
                       ServerCertFiles* files, std::string* error);

  // A certificate for the same names that signs itself: no CA vouches for it.
  bool IssueSelfSignedCert(const std::string& stem,
                           const std::vector<std::string>& dns_names,
                           const std::vector<std::string>& ip_addresses,
                           ServerCertFiles* files, std::string* error);

  ~TestCa();

 private:
  bool Issue(const std::string& stem, const std::vector<std::string>& dns,
             const std::vector<std::string>& ips, bool self_signed,
             ServerCertFiles* files, std::string* error);

  std::string dir_;
  std::string ca_path_;
  void* ca_key_ = nullptr;   // EVP_PKEY
  void* ca_cert_ = nullptr;  // X509
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_TEST_CA_H_
