// Applying a policy to a grant: whether a new lease for `request` may be
// granted with `free_tokens` tokens free (after the sweep, and after a lease
// of the same token id gave its token back), given the counts of the leases
// held. Only new grants are checked; a held lease is renewed whatever the
// policy says. The rules are tried in this order, and the first that
// refuses is the one reported:
//   1. deny: whom any deny line names may not lease;
//   2. allow: for each kind (login, computer, address, version) that some
//      allow line names, only what the allow lines name of that kind may
//      lease;
//   3. max N for WHO: those named hold at most N leases together;
//      max N per login / computer / address: each one holds at most N;
//   4. reserve N for WHO: a holder not named by a reservation is granted a
//      token only if the tokens left free afterwards cover the unused part
//      (N minus the leases its members hold, at least 0) of every
//      reservation it is not named by. A lease held by someone two
//      reservations name counts for both.
#pragma once

#include <cstdint>

#include "pool/policy.h"
#include "pool/policy_census.h"
#include "pool/token_record.h"

namespace tarn {

// The rule that refused a grant, or null when the policy grants it.
const PolicyRule* policy_refusal(const Policy& policy, const PolicyCensus& census,
                                 const TokenRecord& request, int64_t free_tokens);

}  // namespace tarn
