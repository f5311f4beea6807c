-- wrk script: POST the request bodies named after "--" in turn (each thread starts at its
-- own one). Usage: wrk -s inject_load.lua URL -- BODY_FILE...
local bodies = {}
local next_body = 1

function init(args)
  for _, name in ipairs(args) do
    local f = assert(io.open(name, "rb"))
    bodies[#bodies + 1] = f:read("*a")
    f:close()
  end
  next_body = math.random(#bodies)
end

function request()
  local body = bodies[next_body]
  next_body = next_body % #bodies + 1
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" }, body)
end
