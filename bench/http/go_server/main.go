// A reference for small answers: the standard library's HTTP server
// answering GET on one path with a fixed body read from a file, on one
// processor (GOMAXPROCS=1), kept-alive connections without limit.
//
//	go_server PORT PATH BODYFILE
package main

import (
	"fmt"
	"net/http"
	"os"
	"runtime"
)

func main() {
	if len(os.Args) != 4 {
		fmt.Fprintln(os.Stderr, "usage: go_server PORT PATH BODYFILE")
		os.Exit(2)
	}
	body, err := os.ReadFile(os.Args[3])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	runtime.GOMAXPROCS(1)
	mux := http.NewServeMux()
	mux.HandleFunc(os.Args[2], func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		w.Write(body)
	})
	err = http.ListenAndServe("127.0.0.1:"+os.Args[1], mux)
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}
