-- wrk script of the load test (test_load.py): asks for the given targets in
-- turn on every connection and checks every answer: status 200 and a body
-- that is exactly one of the expected pages, read from the given files.
-- Arguments (after "--" on wrk's command line): TARGET=FILE ...
-- done() prints one line that test_load.py reads:
--   LOAD-CHECK ok=N mismatched=N bad_status=N seen=N,N,...
-- where seen counts the answers per page, in argument order.

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  targets = {}
  expected = {}   -- body -> index of its page
  seen = {}
  for i, arg in ipairs(args) do
    local target, file = arg:match("^(.*)=(.*)$")  -- FILE holds no "="
    local f = assert(io.open(file, "rb"))
    expected[f:read("*a")] = i
    f:close()
    targets[i] = target
    seen[i] = 0
  end
  next_target = 0
  ok, mismatched, bad_status = 0, 0, 0
end

function request()
  next_target = next_target % #targets + 1
  return wrk.format("GET", targets[next_target])
end

function response(status, headers, body)
  if status ~= 200 then
    bad_status = bad_status + 1
    return
  end
  local page = expected[body]
  if page == nil then
    mismatched = mismatched + 1
  else
    ok = ok + 1
    seen[page] = seen[page] + 1
  end
end

function done(summary, latency, requests)
  local totals = {ok = 0, mismatched = 0, bad_status = 0}
  local pages = {}
  for _, thread in ipairs(threads) do
    for name, _ in pairs(totals) do
      totals[name] = totals[name] + thread:get(name)
    end
    local thread_seen = thread:get("seen")
    for i, count in ipairs(thread_seen) do
      pages[i] = (pages[i] or 0) + count
    end
  end
  io.write(string.format("LOAD-CHECK ok=%d mismatched=%d bad_status=%d seen=%s\n",
                         totals.ok, totals.mismatched, totals.bad_status,
                         table.concat(pages, ",")))
end
