@echo off
echo chained %1>>OUT.TXT
