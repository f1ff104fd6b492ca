-- wrk script for every load step: the request comes from the environment and
-- the figures leave as one machine-readable line.
--
--   BENCH_METHOD  request method (default GET)
--   BENCH_BODY    request body, sent as application/json (default none)
--
-- The last line of wrk's output is then
--   wrk requests=N duration_us=N bytes=N connect=N read=N write=N status=N
--       timeout=N mean_us=N p50_us=N p90_us=N p99_us=N p999_us=N max_us=N
-- where connect..timeout are wrk's error counters ("status" counts answers
-- with a status of 400 or more).

local method = os.getenv("BENCH_METHOD")
local body = os.getenv("BENCH_BODY")
if method ~= nil and method ~= "" then
  wrk.method = method
end
if body ~= nil and body ~= "" then
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "wrk requests=%d duration_us=%d bytes=%d connect=%d read=%d write=%d status=%d timeout=%d " ..
    "mean_us=%.1f p50_us=%d p90_us=%d p99_us=%d p999_us=%d max_us=%d\n",
    summary.requests, summary.duration, summary.bytes,
    e.connect, e.read, e.write, e.status, e.timeout,
    latency.mean, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), latency:percentile(99.9), latency.max))
end
