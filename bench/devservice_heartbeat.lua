-- wrk script: one device's heartbeat, posted over and over (the devservice's
-- busiest endpoint). The device's agent token comes from TALLOWMERE_TOKEN.
wrk.method = "POST"
wrk.path = "/api/v1/agent/heartbeat"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TALLOWMERE_TOKEN")
wrk.body = '{"node_online":true,"docker_ok":true,"pi_desktop_ok":true,"sync_lag":12,' ..
           '"core_version":"0.5.2","ports":[' ..
           '{"port":31400,"listening":true},{"port":31401,"listening":true},' ..
           '{"port":31402,"listening":true},{"port":31403,"listening":true},' ..
           '{"port":31404,"listening":true},{"port":31405,"listening":true},' ..
           '{"port":31406,"listening":true},{"port":31407,"listening":true},' ..
           '{"port":31408,"listening":true},{"port":31409,"listening":false}]}'

-- One line the driver reads: requests per second, p99 latency in ms, and the
-- count of replies other than 2xx/3xx plus socket errors.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %.1f %.3f %d\n", summary.requests / (summary.duration / 1e6),
                         latency:percentile(99) / 1000, e.status + e.connect + e.read + e.write + e.timeout))
end
