// The agent's requests from a plain Go loop on net/http, as a whole process
// to set beside the agent in scripts/footprint, which builds it: it
// registers, then sends BEATS heartbeats, each followed by a command poll,
// INTERVAL_MS apart, printing "heartbeat ok" after each. The same arguments
// and PEER_TOKEN as bench/peer_agent.cpp; one client (one kept connection)
// for all requests.
//
//	go_peer BASE_URL REGISTER_JSON HEARTBEAT_JSON [BEATS [INTERVAL_MS]]
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"os"
	"os/signal"
	"strconv"
	"strings"
	"time"
)

var client = &http.Client{Timeout: 30 * time.Second}

// One request; the body of a 2xx reply, or an error.
func send(url, token string, body []byte) ([]byte, error) {
	method := http.MethodGet
	var reader io.Reader
	if body != nil {
		method = http.MethodPost
		reader = bytes.NewReader(body)
	}
	request, err := http.NewRequest(method, url, reader)
	if err != nil {
		return nil, err
	}
	request.Header.Set("Accept", "application/json")
	request.Header.Set("User-Agent", "Tallowmere-Agent/peer")
	if body != nil {
		request.Header.Set("Content-Type", "application/json")
	}
	if token != "" {
		request.Header.Set("Authorization", "Bearer "+token)
	}
	reply, err := client.Do(request)
	if err != nil {
		return nil, err
	}
	defer reply.Body.Close()
	text, err := io.ReadAll(reply.Body)
	if err != nil {
		return nil, err
	}
	if reply.StatusCode < 200 || reply.StatusCode >= 300 {
		return nil, fmt.Errorf("status %d", reply.StatusCode)
	}
	return text, nil
}

func argument(index int, fallback int64) int64 {
	if len(os.Args) <= index {
		return fallback
	}
	value, err := strconv.ParseInt(os.Args[index], 10, 64)
	if err != nil {
		fmt.Fprintln(os.Stderr, "go_peer:", err)
		os.Exit(2)
	}
	return value
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "go_peer:", err)
	os.Exit(1)
}

func main() {
	if len(os.Args) < 4 {
		fmt.Fprintln(os.Stderr, "usage: go_peer BASE_URL REGISTER_JSON HEARTBEAT_JSON [BEATS [INTERVAL_MS]]")
		os.Exit(2)
	}
	// Started in the background by a script, it would inherit Ctrl+C ignored.
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, os.Interrupt)
	go func() {
		<-stop
		os.Exit(130)
	}()
	base := os.Args[1]
	registration, err := os.ReadFile(os.Args[2])
	if err != nil {
		fail(err)
	}
	registration = []byte(strings.Replace(string(registration), "@UID@",
		"tm-gopeer-"+strconv.FormatInt(time.Now().UnixNano(), 10), 1))
	heartbeat, err := os.ReadFile(os.Args[3])
	if err != nil {
		fail(err)
	}
	beats := argument(4, 1)
	interval := time.Duration(argument(5, 0)) * time.Millisecond

	token := os.Getenv("PEER_TOKEN")
	if token == "" {
		reply, err := send(base+"/agents/register", "", registration)
		if err != nil {
			fail(err)
		}
		var registered struct {
			AgentToken string `json:"agent_token"`
		}
		if err := json.Unmarshal(reply, &registered); err != nil || registered.AgentToken == "" {
			fail(fmt.Errorf("no agent_token in the registration reply"))
		}
		token = registered.AgentToken
	}
	for beat := int64(0); beat < beats; beat++ {
		if beat > 0 {
			time.Sleep(interval)
		}
		if _, err := send(base+"/agent/heartbeat", token, heartbeat); err != nil {
			fail(err)
		}
		fmt.Println("heartbeat ok")
		if _, err := send(base+"/agent/commands", token, nil); err != nil {
			fail(err)
		}
	}
}
