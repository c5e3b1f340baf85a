/* The libmicrohttpd peer of bench/ours/HelloServer.cpp for bench/server_compare.sh: the same
   "hello" answer, in thread-per-connection mode ("thread") or with an epoll pool of four
   threads ("pool"), on the port given as the second argument, until killed. */

#include <microhttpd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static enum MHD_Result Answer(void* cls, struct MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* upload_data, size_t* upload_data_size, void** state) {
    static const char kHello[] = "hello";
    (void)cls, (void)url, (void)method, (void)version, (void)upload_data;
    if (*state == NULL) {
        /* The first call brings the head alone; answer on the next. */
        *state = connection;
        return MHD_YES;
    }
    *upload_data_size = 0;
    struct MHD_Response* response =
        MHD_create_response_from_buffer(strlen(kHello), (void*)kHello, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "text/plain");
    enum MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

int main(int argc, char** argv) {
    int pool = argc > 1 && strcmp(argv[1], "pool") == 0;
    unsigned short port = (unsigned short)(argc > 2 ? atoi(argv[2]) : 8081);
    struct MHD_Daemon* daemon;
    if (pool) {
        daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, port, NULL, NULL, Answer, NULL,
                                  MHD_OPTION_THREAD_POOL_SIZE, 4, MHD_OPTION_CONNECTION_LIMIT, 10000,
                                  MHD_OPTION_LISTEN_BACKLOG_SIZE, 4096, MHD_OPTION_END);
    } else {
        daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, port, NULL, NULL,
                                  Answer, NULL, MHD_OPTION_CONNECTION_LIMIT, 10000, MHD_OPTION_LISTEN_BACKLOG_SIZE,
                                  4096, MHD_OPTION_END);
    }
    if (daemon == NULL) return 1;
    for (;;) pause();
}
