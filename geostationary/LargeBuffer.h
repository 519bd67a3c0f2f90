#pragma once
// Memory for the large buffers of one export (a segment's data field, the tie cells, a band of
// rows), which are filled once, read a few times and freed. Each 4 KiB page of fresh memory costs
// the kernel a fault on its first touch, and on virtual machines a fault costs tens of
// microseconds: the thousands of pages of one export were a large share of its processor time.
// A buffer of a megabyte or more is therefore laid on 2 MiB boundaries and offered to the kernel
// for huge pages (one fault per 2 MiB where it has them, plain pages where it has not); smaller
// ones come from the allocator. Released blocks of that kind (up to kKeptBytes in all) are kept
// for the next export's buffers of the same size, their pages given to the kernel to take back
// only when it needs them (MADV_FREE): an export that follows another (the next slot, another
// channel) finds its pages in place instead of faulting and clearing them again. The contents
// are left as the kernel or the allocator hands them over: every byte read must have been
// written first.
#include "platform/base/HugePages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <utility>
#include <vector>

class CLargeBuffer {
public:
    // Sizes from this one on are laid out for huge pages.
    static constexpr size_t kHugeFrom = size_t(1) << 20;
    static constexpr size_t kHuge = plat::kHugePageBytes;

    CLargeBuffer() = default;
    ~CLargeBuffer() { Release(); }
    CLargeBuffer(const CLargeBuffer&) = delete;
    CLargeBuffer& operator=(const CLargeBuffer&) = delete;
    CLargeBuffer(CLargeBuffer&& other) noexcept { *this = std::move(other); }
    CLargeBuffer& operator=(CLargeBuffer&& other) noexcept
    {
        if (this != &other) {
            Release();
            std::swap(m_data, other.m_data);
            std::swap(m_size, other.m_size);
            std::swap(m_mapped, other.m_mapped);
        }
        return *this;
    }

    // Bytes of uninitialised memory in place of what it held; false (and empty) when there is
    // none to be had.
    bool Allocate(size_t bytes)
    {
        Release();
        if (bytes == 0)
            return true;
        if (bytes < kHugeFrom) {
            m_data = static_cast<uint8_t*>(std::malloc(bytes));
            m_size = m_data ? bytes : 0;
            return m_data != nullptr;
        }
        const size_t rounded = plat::HugePageRounded(bytes);
        if (rounded == 0)
            return false;
        void* block = Kept().Take(rounded);
        if (!block && !(block = plat::MapHugePages(rounded)))
            return false;
        m_data = static_cast<uint8_t*>(block);
        m_size = rounded;
        m_mapped = true;
        return true;
    }
    void Release()
    {
        if (m_mapped) {
            if (!Kept().Put(m_data, m_size))
                plat::UnmapHugePages(m_data, m_size);
        } else
            std::free(m_data);
        m_data = nullptr;
        m_size = 0;
        m_mapped = false;
    }

    uint8_t* data() const { return m_data; }
    template <typename T>
    T* As(size_t byteOffset = 0) const
    {
        return reinterpret_cast<T*>(m_data + byteOffset);
    }
    bool empty() const { return m_data == nullptr; }

    // The most bytes of released blocks kept for reuse.
    static constexpr size_t kKeptBytes = size_t(8) << 20;

private:
    // Released huge-page blocks, shared by all threads; never destroyed (buffers may be released
    // while the program ends).
    class TKept {
    public:
        void* Take(size_t size)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < m_blocks.size(); ++i)
                if (m_blocks[i].second == size) {
                    void* block = m_blocks[i].first;
                    m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(i));
                    m_bytes -= size;
                    return block;
                }
            return nullptr;
        }
        bool Put(void* block, size_t size)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bytes + size > kKeptBytes)
                return false;
            try {
                m_blocks.emplace_back(block, size);
            } catch (const std::bad_alloc&) {
                return false;
            }
            m_bytes += size;
#ifdef MADV_FREE
            ::madvise(block, size, MADV_FREE);
#endif
            return true;
        }

    private:
        std::mutex m_mutex;
        std::vector<std::pair<void*, size_t>> m_blocks;
        size_t m_bytes = 0;
    };
    static TKept& Kept()
    {
        static TKept* kept = new TKept;
        return *kept;
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_mapped = false;
};
