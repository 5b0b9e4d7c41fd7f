-- Renews the leases whose grant texts are in the file named by GRANTS,
-- rotating over them, one connection per request.
local grants = {}
local counter = 0

function init(args)
  for line in io.lines(os.getenv("GRANTS")) do grants[#grants + 1] = line end
end

request = function()
  counter = counter + 1
  local grant = grants[(counter % #grants) + 1]
  return wrk.format("PUT", "/tarn/2/" .. grant, {["Connection"] = "close"})
end
