#include "Platform/Ui/Detail/BuiltInClasses.h"

namespace platform::ui {

void RegisterBuiltInClasses(WindowTable& table)
{
    for (const WindowClass& windowClass :
         {DialogClass(), StaticClass(), EditClass(), ButtonClass(), ComboBoxClass(), ListViewClass(), UpDownClass(),
          IpAddressClass(), DateTimeClass(), TabControlClass()})
        table.AddClass(windowClass);
}

}  // namespace platform::ui
