-- A compared transaction straight to etcd's JSON gateway: compare the
-- version of one of 1 000 keys, put it; the bodies (one a line) are in the
-- file named by BODIES, and the requests rotate over them.
local bodies = {}
local counter = 0

function init(args)
  for line in io.lines(os.getenv("BODIES")) do bodies[#bodies + 1] = line end
end

request = function()
  counter = counter + 1
  return wrk.format("POST", "/v3/kv/txn", {
    ["Connection"] = "close",
    ["Content-Type"] = "application/json",
  }, bodies[(counter % #bodies) + 1])
end
