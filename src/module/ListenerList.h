// Listener lists of the event sinks: a listener is a bound object plus one of its member
// functions; each event has its own list, guarded by a re-entrant lock (a critical section),
// and members run while the lock is held.
//
// A node checks its target's liveness marker (sixteen '#' while the target lives) before each
// call and is unlinked on the next forwarding once the marker reads otherwise. Nodes live in
// lists of sinks embedded in their target, so no node outlives the object whose marker it reads.
//
// A listener may remove listeners of the list that is calling it (the host unloads the module
// from inside one of its events): a node removed while the list forwards is marked and skipped,
// and freed once the outermost forwarding ends, so no walk ever steps onto a freed node.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

inline constexpr std::size_t kMarkerSize = 16;

// The marker a target embeds: filled with '#' while it lives, zeroed by its destructor.
struct LivenessMarker {
    unsigned char bytes[kMarkerSize];
    LivenessMarker() noexcept { std::memset(bytes, '#', kMarkerSize); }
    ~LivenessMarker() { SecureZeroMemory(bytes, kMarkerSize); }
    LivenessMarker(const LivenessMarker&) = delete;
    LivenessMarker& operator=(const LivenessMarker&) = delete;
};

inline bool MarkerIsAlive(const unsigned char* marker) noexcept {
    static constexpr unsigned char alive[kMarkerSize] = {'#', '#', '#', '#', '#', '#', '#', '#',
                                                         '#', '#', '#', '#', '#', '#', '#', '#'};
    return std::memcmp(marker, alive, kMarkerSize) == 0;
}

// A target's marker: the object's address plus the offset it recorded.
template <class T>
const unsigned char* MarkerOf(const T* target) noexcept {
    return reinterpret_cast<const unsigned char*>(target) + target->m_nMarkerOffset;
}

template <class... Args>
class ListenerNode {
public:
    virtual ~ListenerNode() = default;
    // Calls the member when the target is alive (TRUE); a dead target is not called (FALSE).
    virtual bool invoke(Args... args) = 0;
    ListenerNode* next = nullptr;
    bool removed = false;  // removed during a forwarding; freed when it ends
};

template <class T, class... Args>
class BoundListener final : public ListenerNode<Args...> {
public:
    using Member = void (T::*)(Args...);
    BoundListener(T* target, Member member) noexcept
        : m_target(target), m_member(member), m_marker(MarkerOf(target)) {}

    bool invoke(Args... args) override {
        if (!MarkerIsAlive(m_marker)) return false;
        (m_target->*m_member)(args...);
        return true;
    }
    bool matches(const T* target, Member member) const noexcept {
        return m_target == target && m_member == member;
    }

private:
    T* m_target;
    Member m_member;
    const unsigned char* m_marker;
};

template <class... Args>
class ListenerList {
public:
    ListenerList() noexcept { InitializeCriticalSection(&m_lock); }
    ~ListenerList() {
        for (Node* n = m_head; n;) {
            Node* next = n->next;
            delete n;
            n = next;
        }
        DeleteCriticalSection(&m_lock);
    }
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    // Pushes a new node at the head.
    template <class T>
    void Add(T* target, void (T::*member)(Args...)) {
        Lock lock(m_lock);
        Node* node = new BoundListener<T, Args...>(target, member);
        node->next = m_head;
        m_head = node;
    }

    // Unlinks the first node (nearest the head) bound to target and member; no match: nothing.
    // While the list forwards, the node is only marked: it is no longer called and goes when the
    // forwarding ends.
    template <class T>
    void Remove(const T* target, void (T::*member)(Args...)) {
        Lock lock(m_lock);
        Node* previous = nullptr;
        for (Node* n = m_head; n; previous = n, n = n->next) {
            if (n->removed) continue;
            auto* bound = dynamic_cast<BoundListener<T, Args...>*>(n);
            if (bound && bound->matches(target, member)) {
                if (m_forwarding > 0) {
                    n->removed = true;
                } else {
                    (previous ? previous->next : m_head) = n->next;
                    delete n;
                }
                return;
            }
        }
    }

    // Calls every live node in chain order and unlinks dead ones. An exception from a member
    // ends the forwarding: the lock is left and the exception passes on. A forwarding started
    // by a member (the same event again) calls the nodes too but leaves the chain to the outer one.
    void Forward(Args... args) {
        Lock lock(m_lock);
        Forwarding forwarding(*this);
        const bool outermost = m_forwarding == 1;
        Node* previous = nullptr;
        Node* current = m_head;
        while (current) {
            if (current->removed || current->invoke(args...)) {
                previous = current;
                current = current->next;
            } else if (outermost) {
                Node* dead = current;
                current = dead->next;
                (previous ? previous->next : m_head) = current;
                delete dead;
            } else {
                previous = current;
                current = current->next;
            }
        }
    }

    std::size_t Size() {
        Lock lock(m_lock);
        std::size_t n = 0;
        for (Node* p = m_head; p; p = p->next) n += p->removed ? 0 : 1;
        return n;
    }

private:
    using Node = ListenerNode<Args...>;
    class Lock {
    public:
        explicit Lock(CRITICAL_SECTION& cs) noexcept : m_cs(cs) { EnterCriticalSection(&m_cs); }
        ~Lock() { LeaveCriticalSection(&m_cs); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        CRITICAL_SECTION& m_cs;
    };

    // Counts the forwardings under way; the outermost one frees the nodes removed meanwhile.
    class Forwarding {
    public:
        explicit Forwarding(ListenerList& list) noexcept : m_list(list) { ++m_list.m_forwarding; }
        ~Forwarding() {
            if (--m_list.m_forwarding == 0) m_list.FreeRemoved();
        }
        Forwarding(const Forwarding&) = delete;
        Forwarding& operator=(const Forwarding&) = delete;

    private:
        ListenerList& m_list;
    };

    void FreeRemoved() noexcept {
        Node* previous = nullptr;
        for (Node* n = m_head; n;) {
            Node* next = n->next;
            if (n->removed) {
                (previous ? previous->next : m_head) = next;
                delete n;
            } else {
                previous = n;
            }
            n = next;
        }
    }

    CRITICAL_SECTION m_lock;
    Node* m_head = nullptr;
    int m_forwarding = 0;
};
