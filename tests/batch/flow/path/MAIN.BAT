@echo off
set PATH=D:\TOOLS;%PATH%
call tool one
echo %PATH%>PATH.TXT
TOOL two
