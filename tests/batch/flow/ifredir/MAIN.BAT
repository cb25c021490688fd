@echo off
if exist NOFILE echo no>FALSE.TXT
if not exist NOFILE echo yes>TRUE.TXT
