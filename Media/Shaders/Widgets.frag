// DrawWidgets: each outline in the colour its vertex stage chose.

in vec4 WidgetColor;

layout(location = 0) out vec4 FragColor;

_kernel void DrawWidgets()
{
    FragColor = WidgetColor;
}
