-- Asks again for the token ids L1..L<HELD> that the pool already holds, so
-- each grant replaces a held lease and the pool keeps its size.
local held = tonumber(os.getenv("HELD") or "1000")
local counter = 0

request = function()
  counter = counter + 1
  local body = "token=L" .. ((counter % held) + 1) .. "&login=bench&computer=ws&version=1"
  return wrk.format("POST", "/tarn/2", {
    ["Connection"] = "close",
    ["Content-Type"] = "application/x-www-form-urlencoded",
  }, body)
end
