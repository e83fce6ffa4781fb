// In-place heap sort of a stretch of a buffer array, ascending by a uint key. GLSL cannot pass a
// buffer array to a function, so the including program names it before the include:
//   HEAP_SORT_LIST      the buffer array (e.g. voxelTriangles);
//   HEAP_SORT_ELEMENT   its element type;
//   HEAP_SORT_KEY(e)    an element's key.
// The caller bounds start and count by the array's length.

#ifndef LIBRARY_HEAP_SORT_GLSL
#define LIBRARY_HEAP_SORT_GLSL

void SiftDown(uint start, uint root, uint end)
{
    for (uint child = 2u * root + 1u; child < end; child = 2u * root + 1u)
    {
        if (child + 1u < end && HEAP_SORT_KEY(HEAP_SORT_LIST[start + child]) < HEAP_SORT_KEY(HEAP_SORT_LIST[start + child + 1u]))
            ++child;
        HEAP_SORT_ELEMENT top = HEAP_SORT_LIST[start + root];
        HEAP_SORT_ELEMENT below = HEAP_SORT_LIST[start + child];
        if (HEAP_SORT_KEY(top) >= HEAP_SORT_KEY(below))
            return;
        HEAP_SORT_LIST[start + root] = below;
        HEAP_SORT_LIST[start + child] = top;
        root = child;
    }
}

void HeapSort(uint start, uint count)
{
    for (uint i = count / 2u; i > 0u; --i)
        SiftDown(start, i - 1u, count);
    for (uint last = count; last > 1u; --last)
    {
        HEAP_SORT_ELEMENT first = HEAP_SORT_LIST[start];
        HEAP_SORT_LIST[start] = HEAP_SORT_LIST[start + last - 1u];
        HEAP_SORT_LIST[start + last - 1u] = first;
        SiftDown(start, 0u, last - 1u);
    }
}

#endif
