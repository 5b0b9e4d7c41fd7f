// The message coding of grant and renewal texts: fields joined by "-", each
// field with "%" written "%25" and "-" written "%2D", the joined text coded
// as base64url (RFC 4648, section 5) without padding. The result can be put
// verbatim into a URL path, and a grant sent back unchanged is a renewal.
//
//   encode_message({"TARN", "ab-c", "LEASE", "7200", "0"})
//     codes the text "TARN-ab%2Dc-LEASE-7200-0"
#pragma once

#include <string>
#include <vector>

namespace tarn {

std::string encode_message(const std::vector<std::string>& fields);

// The fields of a coded text, unescaped after splitting; false (and no
// fields) when the text is not base64url without padding.
bool decode_message(const std::string& coded, std::vector<std::string>* fields);

std::string base64url_encode(const std::string& bytes);
// False for any character outside the base64url alphabet (padding included),
// a length that leaves a lone character, or unused trailing bits that are not
// zero, so each decoded text has exactly one coded form.
bool base64url_decode(const std::string& coded, std::string* bytes);

}  // namespace tarn
