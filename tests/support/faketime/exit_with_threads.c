/* Needs no code of the program: threads that call stat() and clock_gettime() without end, and a
 * main thread that returns from main, as a test process with threads of its libraries does.
 * libfaketime 0.9.10 takes a semaphore, shared by every process under one faketime, in each
 * faked stat(), and its destructor unmaps that semaphore while the other threads still run: the
 * next stat() of one of them crashes, and a process that ends while one of them holds it leaves
 * it taken, so that every later process under the same faketime waits for it for ever. */
/* As the system's libraries call it, whatever this build's file offsets: libfaketime wraps stat(),
 * not stat64(). */
#undef _FILE_OFFSET_BITS
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

static void* statForEver(void* unused) {
    (void)unused;
    struct stat st;
    for (;;) stat("/", &st);
    return NULL;
}

static void* readClockForEver(void* unused) {
    (void)unused;
    struct timespec now;
    for (;;) clock_gettime(CLOCK_REALTIME, &now);
    return NULL;
}

int main(void) {
    pthread_t thread;
    for (int i = 0; i < 2; ++i) {
        pthread_create(&thread, NULL, statForEver, NULL);
        pthread_create(&thread, NULL, readClockForEver, NULL);
    }
    const struct timespec running = {0, 1000000};
    nanosleep(&running, NULL);
    return 0;
}
