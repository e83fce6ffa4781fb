// DrawWidgets: outlines for debug views, drawn as a line list with no vertex data. Each vertex
// takes its number n = gl_VertexID - BaseVertex (uint arithmetic: the draw chooses BaseVertex
// so that n falls in the part it draws) and builds its position from the parameters:
//   0-23        the box from MinBounds to MaxBounds
//   24-29       the cross: CrossTangent, CrossBitangent, CrossNormal at WidgetPosition
//   30-39       the arrow from WidgetPosition along WidgetDirection
//   0x10000000  + 24 per record of AABBBuffer
//   0x40000000  + one per record of LineBuffer, in pairs

struct WidgetBox
{
    vec4 minimum; // w: RGBA8 colour bits
    vec4 maximum;
};

layout(std430) readonly buffer AABBBuffer { WidgetBox boxes[]; };
layout(std430) readonly buffer LineBuffer { vec4 lineVertices[]; }; // w: RGBA8 colour bits

uniform vec3 WidgetPosition;
uniform vec3 WidgetDirection;
uniform float WidgetSize;
uniform vec3 CrossTangent;
uniform vec3 CrossBitangent;
uniform vec3 CrossNormal;
uniform uint BaseVertex;
uniform vec3 MinBounds;
uniform vec3 MaxBounds;
uniform mat4 Transform;

out vec4 WidgetColor;

const uint kBoxBase = 0x10000000u;
const uint kLineBase = 0x40000000u;

// The twelve edges of a box as corner pairs; corner bits 0, 1, 2 pick x, y, z from the maximum.
const uint kBoxEdges[24] = uint[](0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 0u, 2u, 1u, 3u,
                                  4u, 6u, 5u, 7u, 0u, 4u, 1u, 5u, 2u, 6u, 3u, 7u);

vec3 BoxCorner(vec3 minimum, vec3 maximum, uint edgeVertex)
{
    uint corner = kBoxEdges[edgeVertex];
    return mix(minimum, maximum, vec3(float(corner & 1u), float((corner >> 1u) & 1u), float((corner >> 2u) & 1u)));
}

vec4 UnpackColor(float bits) { return unpackUnorm4x8(floatBitsToUint(bits)); }

// Arrow: the shaft, then four barbs from the tip back a quarter of the length.
vec3 ArrowVertex(uint k)
{
    vec3 direction = dot(WidgetDirection, WidgetDirection) > 0.0 ? normalize(WidgetDirection) : vec3(0.0, 0.0, 1.0);
    vec3 tip = WidgetPosition + direction * WidgetSize;
    if (k < 2u)
        return k == 0u ? WidgetPosition : tip;
    if ((k & 1u) == 0u)
        return tip;
    vec3 side = normalize(cross(direction, abs(direction.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
    vec3 up = cross(direction, side);
    uint barb = (k - 2u) >> 1u;
    vec3 spread = barb == 0u ? side : barb == 1u ? -side : barb == 2u ? up : -up;
    return tip + (spread * 0.1 - direction * 0.25) * WidgetSize;
}

void main()
{
    uint n = uint(gl_VertexID) - BaseVertex;
    vec3 position = vec3(0.0);
    WidgetColor = vec4(0.0);
    bool valid = true;
    if (n < 24u)
    {
        position = BoxCorner(MinBounds, MaxBounds, n);
        WidgetColor = vec4(1.0, 0.73, 0.0, 1.0);
    }
    else if (n < 30u)
    {
        uint axis = (n - 24u) >> 1u;
        vec3 direction = axis == 0u ? CrossTangent : axis == 1u ? CrossBitangent : CrossNormal;
        position = WidgetPosition + direction * ((n & 1u) == 0u ? -WidgetSize : WidgetSize);
        WidgetColor = vec4(axis == 0u ? 1.0 : 0.0, axis == 1u ? 1.0 : 0.0, axis == 2u ? 1.0 : 0.0, 1.0);
    }
    else if (n < 40u)
    {
        position = ArrowVertex(n - 30u);
        WidgetColor = vec4(1.0, 1.0, 0.0, 1.0);
    }
    else if (n >= kBoxBase && n < kLineBase)
    {
        uint box = (n - kBoxBase) / 24u;
        valid = box < uint(boxes.length());
        if (valid)
        {
            WidgetBox record = boxes[box];
            position = BoxCorner(record.minimum.xyz, record.maximum.xyz, (n - kBoxBase) % 24u);
            WidgetColor = UnpackColor(record.minimum.w);
        }
    }
    else if (n >= kLineBase)
    {
        uint k = n - kLineBase;
        valid = (k | 1u) < uint(lineVertices.length()); // both ends of the line exist
        if (valid)
        {
            position = lineVertices[k].xyz;
            WidgetColor = UnpackColor(lineVertices[k].w);
        }
    }
    else
    {
        valid = false;
    }
    // A vertex with no record lies outside the clip volume, so its line is dropped.
    gl_Position = valid ? Transform * vec4(position, 1.0) : vec4(2.0, 2.0, 2.0, 1.0);
}
