// Owning pointers for the OpenSSL objects this program uses.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include "base/c_handle.hpp"

namespace tallowmere::ossl {

using PkeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using KdfPtr = CHandle<EVP_KDF, EVP_KDF_free>;
using KdfCtxPtr = CHandle<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using BioPtr = CHandle<BIO, BIO_free>;
using X509Ptr = CHandle<X509, X509_free>;
using X509ExtensionPtr = CHandle<X509_EXTENSION, X509_EXTENSION_free>;

}  // namespace tallowmere::ossl
